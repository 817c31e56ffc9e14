# Search suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_vca_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vca_records_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)

orvo_test(sdk_search_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_unit_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)
