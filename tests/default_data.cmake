add_test(NAME DefaultData.RegeneratesByteForByte
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/default_data_test.sh ${CMAKE_SOURCE_DIR})
