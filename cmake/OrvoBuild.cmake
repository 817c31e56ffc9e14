# Shared build settings: warnings, sanitizers and the test helper.

add_library(orvo_options INTERFACE)
target_compile_options(orvo_options INTERFACE -Wall -Wextra
  $<$<BOOL:${ORVO_WERROR}>:-Werror>)
target_compile_definitions(orvo_options INTERFACE _GNU_SOURCE)
# g++ 12 at -O3 reports out-of-bounds and overlapping copies inside libstdc++'s
# own string and vector code once it inlines them into callers (known false
# positives of its flow analysis); debug and clang builds keep these checks.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(orvo_options INTERFACE -Wno-restrict -Wno-array-bounds
    -Wno-stringop-overflow -Wno-stringop-overread)
endif()

if(ORVO_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(ORVO_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
# The fuzz build instruments every library for libFuzzer's coverage; only the
# fuzz targets themselves link libFuzzer's main.
if(ORVO_FUZZ)
  list(APPEND _san -fsanitize=fuzzer-no-link)
  add_compile_definitions(ORVO_FUZZING=1)
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
  add_compile_definitions(ORVO_SANITIZED=1)
endif()

# orvo_library(name SOURCES... [PUBLIC_INCLUDE dir] [LINK libs...])
function(orvo_library name)
  cmake_parse_arguments(A "" "PUBLIC_INCLUDE" "SOURCES;LINK;PRIVATE_INCLUDE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvo_options PUBLIC ${A_LINK})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  if(A_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_PRIVATE_INCLUDE})
  endif()
endfunction()

# orvo_test(name SOURCES... LINK libs... [LABELS labels...] [TIMEOUT s] [SERIAL])
# Every test binary links the shared test support (tools/testsupport) and
# carries the label of its library; "asan" and "tsan" mark
# suites that scripts/run-tests runs again under those sanitizer builds, and
# "long" keeps a suite out of the default run. SERIAL runs the suite's tests
# alone, for timing measurements that a loaded machine would disturb.
function(orvo_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvo_options ${A_LINK} orvo_testsupport GTest::gtest
    GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_SERIAL)
    set(_serial TRUE)
  else()
    set(_serial FALSE)
  endif()
  # Test names carry their binary's name: two binaries built from one source
  # (the same suite at two time scales, say) must not share CTest names, or
  # one's properties land on the other's tests.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties, so labels and the
  # environment are applied by a script that CTest runs after discovery.
  set(_env "ORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake CONTENT
"foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\" ENVIRONMENT \"${_env}\" RUN_SERIAL ${_serial})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
endfunction()

# orvo_fuzz(name SOURCES... LINK libs... [SEEDS dir])
# A libFuzzer target, built only in the fuzz build (preset "fuzz": clang,
# ASan+UBSan) as part of the "fuzz" target. SEEDS names a folder of inputs
# copied into the target's corpus before a run. scripts/run-fuzz runs them.
function(orvo_fuzz name)
  if(NOT ORVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvo_options ${A_LINK} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz ${name})
  if(A_SEEDS)
    get_filename_component(_seeds ${A_SEEDS} ABSOLUTE)
  else()
    set(_seeds "")
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVO_FUZZ_LIST "${name}|$<TARGET_FILE:${name}>|${_seeds}")
endfunction()

# orvo_symbol_check(target [PREFIXES p...] [NAMESPACES n...] [BORROWS b...] [LABELS l...])
# A test (labels: the "symbols" label and the library's own) that runs nm on
# the built static library and fails on any global symbol outside the given
# C prefixes (which also cover public C++ names such as QPR_Mutex) and
# namespaces: every library is linked into one app, so its internals must
# not meet another library's names. BORROWS names other libraries'
# namespaces (or classes) whose inline code and templates the library's
# headers bring along: allowed as weak symbols only.
function(orvo_symbol_check target)
  cmake_parse_arguments(A "" "" "PREFIXES;NAMESPACES;BORROWS;LABELS" ${ARGN})
  add_test(NAME symbols_${target}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/symbol_check.py $<TARGET_FILE:${target}>
      --prefixes ${A_PREFIXES} --namespaces ${A_NAMESPACES} --borrows ${A_BORROWS})
  set_tests_properties(symbols_${target} PROPERTIES LABELS "symbols;${A_LABELS}" TIMEOUT 60)
endfunction()
