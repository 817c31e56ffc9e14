# RTSP link suites (included from this folder's CMakeLists.txt).

# Without a peer: translation, header text, SSRC filter, reassembly, the
# link object and its pool.
orvo_test(sdk_rtsp_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_link_test.cpp
  LINK net_sdk_internal stream_client
  LABELS sdk asan tsan)
