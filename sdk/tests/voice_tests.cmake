# Two-way audio suites (included from this folder's CMakeLists.txt).

orvo_test(sdk_voice_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_unit_test.cpp
  LINK net_sdk_internal
  LABELS sdk asan tsan)

# Against the device simulator; the tone fixtures are made by sox at test
# time.
orvo_test(sdk_voice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 300)

# Broken and silent links on a scaled clock, stop and logout, and
# the races.
orvo_test(sdk_voice_failure_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_failure_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 300)

# The exports before start-up and the final clean-up, alone in its
# process.
orvo_test(sdk_voice_cleanup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_cleanup_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk asan tsan
  TIMEOUT 120)

# 512 sessions at once; alone, as it loads the machine.
orvo_test(sdk_voice_scale_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_scale_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk
  SERIAL
  TIMEOUT 300)

# Silence at the real time scale (about 30 s).
orvo_test(sdk_voice_long_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_long_test.cpp
  LINK net_sdk_internal orvo_testsupport_devsim
  LABELS sdk long
  TIMEOUT 180)

orvo_fuzz(sdk_voice_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/voice_fuzz.cpp
  LINK net_sdk_internal
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/voice)
