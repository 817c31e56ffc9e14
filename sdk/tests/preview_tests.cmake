# Live-preview suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_preview_framework_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_framework_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)

# Against the device simulator; the fixture streams are made at test time
# by fixtures/make_preview_streams.sh.
orvo_test(sdk_preview_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 180)

# UDP and multicast previews inside a network namespace the suite makes.
orvo_test(sdk_preview_netns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_netns_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan
  TIMEOUT 180)

# 512 previews at once (about 10 s); alone, as it loads the machine.
orvo_test(sdk_preview_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_scale_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk
  SERIAL
  TIMEOUT 300)

# Silence and reconnect at the real time scale (about 35 s).
orvo_test(sdk_preview_long_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_long_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk long
  TIMEOUT 180)

foreach(t sdk_preview_test sdk_preview_netns_test sdk_preview_scale_test sdk_preview_long_test)
  target_compile_definitions(${t} PRIVATE PREVIEW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endforeach()
