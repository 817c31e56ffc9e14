# Playback suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_vod_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vod_unit_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)

# Against the device simulator; the recording is made at test time by
# fixtures/make_playback_stream.sh, once per run for every process.
orvo_test(sdk_vod_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vod_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vod_control_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vod_race_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)

# 512 playbacks at once; alone, as it loads the machine.
orvo_test(sdk_vod_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vod_scale_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk
  SERIAL
  TIMEOUT 300)

# Silence at the real time scale (about 35 s).
orvo_test(sdk_vod_long_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vod_long_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk long
  TIMEOUT 180)

foreach(t sdk_vod_test sdk_vod_scale_test sdk_vod_long_test)
  target_compile_definitions(${t} PRIVATE VOD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endforeach()

orvo_fuzz(sdk_vod_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/vod_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/vod)
