# Test of tools/plot_demography, the population pyramids and dependency ratios of studies.
# It needs Python 3 and gnuplot; without gnuplot it is skipped (exit status 77), except in
# CI, where it fails.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME tools.plot_demography
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_plot_demography.py)
  set_tests_properties(tools.plot_demography PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
