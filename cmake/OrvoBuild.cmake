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

# gold links in about half the time of the default linker (a tenth of a
# build is linking) and reads archives in command-line order as it does; lld
# would also take a member of an earlier archive for a later one's reference
# and pull in code a test binary never calls, with references it leaves
# unlinked.
find_program(ORVO_GOLD NAMES ld.gold)
if(ORVO_GOLD)
  add_link_options(-fuse-ld=gold)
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

# The test binaries' own sources: at -O0 in the sanitizer builds, where
# optimising them is most of their compile time; the sanitizers check them
# as well unoptimised, and the libraries under test keep the build's -O2.
# In the release build at -O1, about a third less to compile than -O3, with
# the flow analysis behind the optimised build's warnings still run; the
# libraries under test keep -O3.
# In the debug build with line tables and function names only (-g1): the
# debug information of every type and variable is about a sixth of a test
# source's compile at -O0, and a failing test names its line and a crash
# its stack either way; ORVO_TEST_DEBUG_INFO=-g gives a debugger the rest.
add_library(orvo_test_options INTERFACE)
if(ORVO_SANITIZE)
  target_compile_options(orvo_test_options INTERFACE -O0)
elseif(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(orvo_test_options INTERFACE -O1)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_test_debug -g1)
endif()
set(ORVO_TEST_DEBUG_INFO "${_test_debug}" CACHE STRING
  "Debug information option of the test binaries' own sources")
if(ORVO_TEST_DEBUG_INFO)
  target_compile_options(orvo_test_options INTERFACE ${ORVO_TEST_DEBUG_INFO})
endif()

# orvo_debug_optimised(targets...): libraries whose tests spend their time
# in the library's own loops (the video decoders, run over many generated
# and peer-made streams) compile their sources at -Og in the debug build:
# g++'s optimisation for debugging, with assertions kept and variables still
# shown. Their suites (generators, peers and harnesses stay at -O0) then
# take about 30% less CPU for about half as much again of the libraries'
# compile, which also gives up the shared precompiled header (built at -O0).
# ORVO_DEBUG_OPTIMISE= (empty) gives them the debug build's -O0 again.
set(ORVO_DEBUG_OPTIMISE "-Og" CACHE STRING
  "Optimisation option of the compute-bound libraries in the debug build")
function(orvo_debug_optimised)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND ORVO_DEBUG_OPTIMISE)
    foreach(_t IN LISTS ARGN)
      target_compile_options(${_t} PRIVATE ${ORVO_DEBUG_OPTIMISE})
    endforeach()
  endif()
endfunction()

# Unity builds: a library of a folder that sets ORVO_UNITY_BATCH compiles
# its sources that many to a translation unit, so that the headers they share
# are parsed and their templates instantiated once per batch. The sanitizer
# and release presets turn it on; the debug build keeps one translation unit
# per source, so that a source missing an include still fails there, and so
# does the fuzz build, whose few app libraries' batches were its last minute.
option(ORVO_UNITY_BUILD "Libraries of folders that ask for it compile as unity batches" OFF)

# orvo_library(name SOURCES... [PUBLIC_INCLUDE dir] [LINK libs...])
function(orvo_library name)
  cmake_parse_arguments(A "" "PUBLIC_INCLUDE" "SOURCES;LINK;PRIVATE_INCLUDE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(ORVO_UNITY_BUILD AND ORVO_UNITY_BATCH)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${ORVO_UNITY_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE orvo_options PUBLIC ${A_LINK})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  if(A_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_PRIVATE_INCLUDE})
  endif()
  if(ORVO_LIBRARY_HEADER)
    set(_header ${ORVO_LIBRARY_HEADER})
  else()
    set(_header orvo_library_header)
  endif()
  if(TARGET ${_header})
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _orvo_use_shared_header [[${name}]] ${_header})")
  endif()
endfunction()

# Shared precompiled headers: the test binaries share one of GoogleTest and
# the standard headers tests include (reading them is most of what parsing
# a test source costs), the libraries one of the standard headers most of
# their sources include. orvo_shared_headers() makes the two targets
# that build them, each empty and with the flags of those that take it; at
# the end of its folder each library and test binary takes its header unless
# it has flags of its own, or its compiles see another reserved macro
# (_REENTRANT from a pkg-config file, say): those change what the system
# headers declare. A source with flags of its own keeps its plain includes.
option(ORVO_SHARED_PCH "Libraries and test binaries share precompiled headers" ON)
function(orvo_shared_headers)
  if(NOT ORVO_SHARED_PCH)
    return()
  endif()
  add_executable(orvo_test_header ${PROJECT_SOURCE_DIR}/cmake/shared_header.cpp)
  target_link_libraries(orvo_test_header PRIVATE orvo_options orvo_test_options GTest::gtest
    Threads::Threads)
  target_precompile_headers(orvo_test_header PRIVATE <gtest/gtest.h> ${ORVO_TEST_STD_HEADERS})
  _orvo_pch_launcher(orvo_test_header)
  add_library(orvo_library_header STATIC ${PROJECT_SOURCE_DIR}/cmake/shared_header.cpp)
  target_link_libraries(orvo_library_header PRIVATE orvo_options)
  target_precompile_headers(orvo_library_header PRIVATE ${ORVO_LIBRARY_STD_HEADERS})
  _orvo_pch_launcher(orvo_library_header)
endfunction()
set(ORVO_LIBRARY_STD_HEADERS <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <functional> <map> <memory> <mutex> <new> <string> <thread> <vector>)
# The tests', beyond those GoogleTest brings: the libraries' set and what
# tests read and write files and wait with.
set(ORVO_TEST_STD_HEADERS ${ORVO_LIBRARY_STD_HEADERS} <cmath> <condition_variable> <filesystem>
  <fstream> <optional> <sstream>)

# orvo_folder_headers(prefix HEADERS headers... [TEST_HEADERS headers...]
#                     [INCLUDE dirs...] [LINK libs...])
# Precompiled headers of a folder whose sources share heavy headers of their
# own beyond the standard ones: prefix_library_header holds the libraries'
# standard set and HEADERS, prefix_test_header GoogleTest, the same and
# TEST_HEADERS, found in the INCLUDE folders and those of the header-only
# targets LINK names. Every orvo_library and orvo_test of the calling folder and the
# folders below it, declared after the call, takes these in place of the
# tree's own (on the same terms). Only headers that every one of those
# targets sees alike belong here: the same file by the same name, and no
# macro of a target's own that changes what they declare.
function(orvo_folder_headers prefix)
  if(NOT ORVO_SHARED_PCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "HEADERS;TEST_HEADERS;INCLUDE;LINK" ${ARGN})
  add_library(${prefix}_library_header STATIC ${PROJECT_SOURCE_DIR}/cmake/shared_header.cpp)
  target_link_libraries(${prefix}_library_header PRIVATE orvo_options ${A_LINK})
  target_include_directories(${prefix}_library_header PRIVATE ${A_INCLUDE})
  target_precompile_headers(${prefix}_library_header PRIVATE ${ORVO_LIBRARY_STD_HEADERS}
    ${A_HEADERS})
  _orvo_pch_launcher(${prefix}_library_header)
  add_executable(${prefix}_test_header ${PROJECT_SOURCE_DIR}/cmake/shared_header.cpp)
  target_link_libraries(${prefix}_test_header PRIVATE orvo_options orvo_test_options GTest::gtest
    Threads::Threads ${A_LINK})
  target_include_directories(${prefix}_test_header PRIVATE ${A_INCLUDE})
  target_precompile_headers(${prefix}_test_header PRIVATE <gtest/gtest.h>
    ${ORVO_TEST_STD_HEADERS} ${A_HEADERS} ${A_TEST_HEADERS})
  _orvo_pch_launcher(${prefix}_test_header)
  set(ORVO_LIBRARY_HEADER ${prefix}_library_header PARENT_SCOPE)
  set(ORVO_TEST_HEADER ${prefix}_test_header PARENT_SCOPE)
endfunction()

# The reserved macros (a leading underscore) that a target's compiles see:
# its own, its folder's and those its link libraries hand on.
function(_orvo_reserved_macros target out_var)
  set(_seen "")
  set(_todo ${target})
  set(_macros "")
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    set(_props INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_LIBRARIES)
    if(_t STREQUAL target)
      list(APPEND _props COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      get_target_property(_dir ${_t} SOURCE_DIR)
      get_property(_d DIRECTORY ${_dir} PROPERTY COMPILE_DEFINITIONS)
      list(APPEND _macros ${_d})
    endif()
    foreach(_p IN LISTS _props)
      get_target_property(_v ${_t} ${_p})
      if(NOT _v)
        continue()
      endif()
      if(_p MATCHES "LINK_LIBRARIES")
        # A library linked for its symbols only hands on no compile flags.
        list(FILTER _v EXCLUDE REGEX "^\\$<LINK_ONLY:")
        list(APPEND _todo ${_v})
      else()
        foreach(_item IN LISTS _v)
          if(_item MATCHES "^(-D)?(_[A-Za-z0-9_]*)")
            list(APPEND _macros ${CMAKE_MATCH_2})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES _macros)
  set(${out_var} "${_macros}" PARENT_SCOPE)
endfunction()

function(_orvo_use_shared_header target header)
  # Options of its own: beyond those every target of the build starts with.
  get_target_property(_options ${target} COMPILE_OPTIONS)
  get_target_property(_common ${header} COMPILE_OPTIONS)
  if(_options AND _common)
    list(REMOVE_ITEM _options ${_common})
  endif()
  if(_options)
    return()
  endif()
  _orvo_reserved_macros(${header} _own)
  _orvo_reserved_macros(${target} _macros)
  list(REMOVE_ITEM _macros ${_own})
  if(_macros)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${header})
  _orvo_pch_launcher(${target})
  get_target_property(_sources ${target} SOURCES)
  foreach(_src IN LISTS _sources)
    foreach(_p COMPILE_OPTIONS COMPILE_FLAGS COMPILE_DEFINITIONS)
      get_source_file_property(_v ${_src} ${_p})
      if(_v)
        set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# ccache hashes a compile that uses a precompiled header only with the
# sloppiness that allows it; without it every test source would be compiled
# afresh.
function(_orvo_pch_launcher target)
  get_target_property(_launcher ${target} CXX_COMPILER_LAUNCHER)
  if(_launcher MATCHES "ccache")
    set(_sloppy "pch_defines,time_macros")
    if(DEFINED ENV{CCACHE_SLOPPINESS})
      set(_sloppy "$ENV{CCACHE_SLOPPINESS},${_sloppy}")
    endif()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${_sloppy} ${_launcher})
  endif()
endfunction()

# The release build's test preset runs only the tests labelled "release", so
# there the whole build (every target of the preset) takes only the test
# binaries those tests run; the others build, warning-free, in the debug and
# sanitizer trees. The libraries the tests share stay in it, -O3 and all.
# A binary whose tests are labelled "release" here, or by a shard run of it
# later, joins the whole build.
function(_orvo_release_build_only_if target labels_var)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    return()
  endif()
  if("release" IN_LIST ${labels_var})
    set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL FALSE)
  else()
    set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# orvo_test(name SOURCES... LINK libs... [LABELS labels...] [TIMEOUT s] [SERIAL])
# Every test binary links the shared test support (tools/testsupport) and
# carries the label of its library; "asan" and "tsan" mark
# suites that scripts/run-tests runs again under those sanitizer builds,
# "long" keeps a suite out of the default run (test preset "long" runs it in
# the default build) and "release" moves a long one to the release build
# (test preset "release"), for runs that -O0 makes several times slower.
# SERIAL runs the suite's tests alone, for timing measurements that a loaded
# machine would disturb.
function(orvo_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _orvo_release_build_only_if(${name} A_LABELS)
  target_link_libraries(${name} PRIVATE orvo_options orvo_test_options ${A_LINK} orvo_testsupport
    GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ORVO_TEST_HEADER)
    set(_header ${ORVO_TEST_HEADER})
  else()
    set(_header orvo_test_header)
  endif()
  if(TARGET ${_header})
    # At the end of the folder: its pkg-config targets are seen only there,
    # and a test's own libraries and flags are often added after this call.
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _orvo_use_shared_header [[${name}]] ${_header})")
  endif()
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
  # environment are applied by a script that CTest runs after discovery. A
  # binary not built yet stands as one placeholder test, NAME_NOT_BUILT; it
  # carries the labels too, so that a test preset's filter names the binaries
  # to build (scripts/build-tests).
  set(_env "ORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake CONTENT
"if(NOT EXISTS \"$<TARGET_FILE:${name}>\")
  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${A_LABELS}\")
endif()
foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\" ENVIRONMENT \"${_env}\" RUN_SERIAL ${_serial})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
endfunction()

# orvo_test_shards(NAME name TARGET binary SHARDS n [ENVIRONMENT var=value...]
#                  [LABELS labels...] [TIMEOUT s] [FIXTURES_REQUIRED fixtures...])
# A test binary's whole suite run once more under another environment (more
# seeds, another kernel set), cut by GoogleTest's sharding into n CTest tests
# name_0 .. name_{n-1} that run side by side: each runs every n-th test of
# the binary, so the cut follows whatever tests the binary holds.
function(orvo_test_shards)
  cmake_parse_arguments(A "" "NAME;TARGET;SHARDS;TIMEOUT" "ENVIRONMENT;LABELS;FIXTURES_REQUIRED"
    ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if("release" IN_LIST A_LABELS)
    _orvo_release_build_only_if(${A_TARGET} A_LABELS)
  endif()
  math(EXPR _last "${A_SHARDS} - 1")
  foreach(_shard RANGE ${_last})
    add_test(NAME ${A_NAME}_${_shard}
      COMMAND ${CMAKE_COMMAND} -E env ${A_ENVIRONMENT} GTEST_TOTAL_SHARDS=${A_SHARDS}
              GTEST_SHARD_INDEX=${_shard} $<TARGET_FILE:${A_TARGET}>)
    set_tests_properties(${A_NAME}_${_shard} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "ORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVO_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(A_FIXTURES_REQUIRED)
      set_tests_properties(${A_NAME}_${_shard} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES_REQUIRED}")
    endif()
  endforeach()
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

# orvo_write_link_graph(FILE): every target of the build as JSON, by name:
# its type, its folder (from the top of the tree), its sources and what it
# links, LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES as the build holds them
# (generator expressions unevaluated). The house rule on the app's layers
# reads it (tools/lint/rules.py layers). Call it once every target is
# declared.
function(_orvo_json_list out)
  set(_items "")
  foreach(_v IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" _v "${_v}")
    string(REPLACE "\"" "\\\"" _v "${_v}")
    list(APPEND _items "\"${_v}\"")
  endforeach()
  list(JOIN _items ", " _joined)
  set(${out} "[${_joined}]" PARENT_SCOPE)
endfunction()

function(orvo_write_link_graph file)
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_own DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _targets ${_own})
  endwhile()
  set(_entries "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_dir ${_t} SOURCE_DIR)
    file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${_dir})
    set(_fields "\"type\": \"${_type}\", \"folder\": \"${_folder}\"")
    foreach(_prop SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_v ${_t} ${_prop})
      if(NOT _v)
        set(_v "")
      endif()
      _orvo_json_list(_list ${_v})
      string(TOLOWER ${_prop} _key)
      string(APPEND _fields ", \"${_key}\": ${_list}")
    endforeach()
    list(APPEND _entries "  \"${_t}\": {${_fields}}")
  endforeach()
  list(JOIN _entries ",\n" _body)
  file(WRITE ${file}.new "{\n${_body}\n}\n")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()
