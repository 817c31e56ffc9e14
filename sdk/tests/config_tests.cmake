# Configuration suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_config_helpers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_helpers_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)
