# RTSP link suites (included from this folder's CMakeLists.txt).

# Without a peer: translation, header text, SSRC filter, reassembly, the
# link object and its pool.
orvo_test(sdk_rtsp_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_link_test.cpp
  LINK net_sdk_internal stream_client
  LABELS sdk asan tsan)

# libFuzzer targets: the separate-TCP reassembly and the media header text.
orvo_fuzz(sdk_rtsp_tcp_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/rtsp_tcp_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/rtsp_tcp)
orvo_fuzz(sdk_rtsp_header_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/rtsp_header_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/rtsp_header)

# Previews against the device's RTSP dialect and GStreamer's RTSP server
# (tools/rtsp_peer), each test process in a network namespace of its own.
orvo_test(sdk_rtsp_preview_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_preview_test.cpp
  LINK net_sdk_internal stream_client orvo_testsupport_devsim
  LABELS sdk asan
  TIMEOUT 240)
target_compile_definitions(sdk_rtsp_preview_test PRIVATE PREVIEW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Start, stop, logout and keep-alive loss racing delivery.
orvo_test(sdk_rtsp_race_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_race_test.cpp
  LINK net_sdk_internal stream_client orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)
target_compile_definitions(sdk_rtsp_race_test PRIVATE PREVIEW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# 512 RTSP previews at once; alone, as it loads the machine.
orvo_test(sdk_rtsp_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_scale_test.cpp
  LINK net_sdk_internal stream_client orvo_testsupport_devsim
  LABELS sdk
  SERIAL
  TIMEOUT 300)
target_compile_definitions(sdk_rtsp_scale_test PRIVATE PREVIEW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
