# Search suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_vca_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vca_records_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)

orvo_test(sdk_search_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_unit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/search_log_unit_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)

# Against the device simulator; the silence and drop cases under the test
# time scale.
orvo_test(sdk_search_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)

# Silence at the real time scale (about 30 s).
orvo_test(sdk_search_long_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_long_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk long
  TIMEOUT 180)

orvo_fuzz(sdk_search_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/search_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/search)
