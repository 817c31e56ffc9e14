# Configuration suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_config_helpers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_helpers_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)

orvo_test(sdk_config_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_records_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)

orvo_test(sdk_config_families_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_families_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/config_families_more_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan)

# The engine's build checks: an overlapping record fails to compile with
# the overlap message, the same record without the overlap compiles.
set(_cfg_check_cmd ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
  -I${PROJECT_SOURCE_DIR}/sdk/src ${CMAKE_CURRENT_LIST_DIR}/config_overlap_check.cpp)
add_test(NAME sdk_config_build_check.Overlap COMMAND ${_cfg_check_cmd} -DCONFIG_OVERLAP)
set_tests_properties(sdk_config_build_check.Overlap PROPERTIES LABELS sdk
  PASS_REGULAR_EXPRESSION "wire fields overlap or leave the record: kProbe")
add_test(NAME sdk_config_build_check.Apart COMMAND ${_cfg_check_cmd})
set_tests_properties(sdk_config_build_check.Apart PROPERTIES LABELS sdk)

# Against the simulated device; one case captures with tshark.
orvo_test(sdk_config_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_request_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)
orvo_test(sdk_config_family_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_family_request_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)
# Every record against the simulator's own transcription of its layout.
orvo_test(sdk_config_diff_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_diff_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan
  TIMEOUT 240)

orvo_fuzz(sdk_config_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/config_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/config)
