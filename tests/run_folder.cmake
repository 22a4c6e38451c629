# The program stopped by signals, by a full disk, and started twice in one folder.
add_test(NAME RunFolder.StoppedRunsAndASecondRun
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_folder_test.sh $<TARGET_FILE:olg_pensions> ${CMAKE_SOURCE_DIR})
set_tests_properties(RunFolder.StoppedRunsAndASecondRun PROPERTIES TIMEOUT 900)
