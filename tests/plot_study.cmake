# Test of tools/plot_study, the charts of a study's aggregates.csv and welfare.csv.
# It needs Python 3 and gnuplot; without gnuplot it is skipped (exit status 77),
# except in CI, where it fails.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME tools.plot_study
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_plot_study.py)
  set_tests_properties(tools.plot_study PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
else()
  message(WARNING "Python 3 not found: the test of tools/plot_study is not registered")
endif()
