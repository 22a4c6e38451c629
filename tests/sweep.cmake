# Tests of tools/sweep: a stand-in program (tests/tools/fake_study_program.py) runs
# the points through GNU parallel and a Slurm script; they need Python 3, parallel and
# gnuplot, and are skipped without them (exit status 77), except in CI, where they fail.
# tools.sweep.end_to_end runs a 2-point sweep with the program itself on data/; it is
# skipped while the program has no study command line (--out).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME tools.sweep
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_sweep.py)
  add_test(NAME tools.sweep.end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_sweep.py --end-to-end)
  set_tests_properties(tools.sweep.end_to_end PROPERTIES
    ENVIRONMENT "OLG_PROGRAM=$<TARGET_FILE:olg_pensions>")
  set_tests_properties(tools.sweep tools.sweep.end_to_end PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
else()
  message(WARNING "Python 3 not found: the tests of tools/sweep are not registered")
endif()
