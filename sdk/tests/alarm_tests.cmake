# Alarm suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_alarm_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_unit_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)

# Against the device simulator: records, arming, and under the test time
# scale the re-arming and the races.
orvo_test(sdk_alarm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_test.cpp ${CMAKE_CURRENT_LIST_DIR}/alarm_reconnect_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 240)

# The final clean-up, alone in its process.
orvo_test(sdk_alarm_cleanup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_cleanup_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 120)

# 512 armings at once; alone, as it loads the machine.
orvo_test(sdk_alarm_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_scale_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk
  SERIAL
  TIMEOUT 300)

# Silence and re-arming at the real time scale (about 35 s).
orvo_test(sdk_alarm_long_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_long_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk long
  TIMEOUT 180)

orvo_fuzz(sdk_alarm_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/alarm_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/alarm)
