# Tests of the chart and batch tools (tools/plot_results, tools/after_run.sh,
# the chart quoting and its fuzz corpus,
# tools/run_all).  They need Python 3 and gnuplot; without gnuplot they are
# skipped (exit status 77), except in CI, where they fail.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  foreach(name plot_results run_all chart_quote)
    add_test(NAME tools.${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_${name}.py)
    set_tests_properties(tools.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
else()
  message(WARNING "Python 3 not found: the tests of tools/ are not registered")
endif()
