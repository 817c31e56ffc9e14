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
