# The report page in a real browser (tests/tools/test_report_page.py): headless
# Chromium driven by chromedriver.  Run once, in the checked build (its name starts
# with "tools.", which the sanitizer build skips).  Without chromium, chromedriver or
# gnuplot it is skipped (exit status 77), except in CI, where it fails.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME tools.report_page
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_report_page.py $<TARGET_FILE:olg_pensions>)
  set_tests_properties(tools.report_page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS browser)
endif()
