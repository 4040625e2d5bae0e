# Precompiled headers: the standard headers the sources include most, and GoogleTest's for the tests, compiled
# once per build and reused by every component and test program (all are compiled with the same options).
# Only headers from outside the project go in, so that an edit of the project's own headers rebuilds what it
# did before. A target whose own compile options keep GCC from using them (it says so, -Winvalid-pch) leaves
# them out with the target property DISABLE_PRECOMPILE_HEADERS.
if(SCANNER_PCH)
  # One set of options for every target, or a target's objects could not reuse the headers: some targets link
  # Threads::Threads, which compiles them with -pthread.
  add_compile_options(-pthread)
  set(SCANNER_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <expected>
    <filesystem> <functional> <map> <memory> <mutex> <new> <optional> <span> <string> <string_view> <thread>
    <utility> <variant> <vector>)
  file(WRITE ${CMAKE_BINARY_DIR}/scanner_pch.cpp "// The precompiled headers' own translation unit.\n")
  add_library(scanner_pch_components STATIC ${CMAKE_BINARY_DIR}/scanner_pch.cpp)
  target_precompile_headers(scanner_pch_components PRIVATE ${SCANNER_PCH_STD_HEADERS})
  if(SCANNER_TESTS)
    add_library(scanner_pch_tests STATIC ${CMAKE_BINARY_DIR}/scanner_pch.cpp)
    target_link_libraries(scanner_pch_tests PRIVATE GTest::gtest)
    target_precompile_headers(scanner_pch_tests PRIVATE ${SCANNER_PCH_STD_HEADERS} <gtest/gtest.h>)
  endif()
endif()

# scanner_component(<target> SOURCES ... [DEPS ...])
# Declares one component's library: headers under include/<target>/, sources under src/.
function(scanner_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(SCANNER_PCH)
      target_precompile_headers(${target} REUSE_FROM scanner_pch_components)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(SCANNER_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

# scanner_test(<name> [UNSANITIZED] SOURCES ... DEPS ...)
# One GoogleTest executable, registered test by test with CTest.
# UNSANITIZED: the program holds tests that can't run under the sanitizers (they skip themselves there, as an
# address-space or cgroup memory limit doesn't go with AddressSanitizer's own memory). Its tests carry the label
# "unsanitized", and the target unsanitized_tests builds it: `make test` runs them in a Release build as well.
function(scanner_test name)
  cmake_parse_arguments(ARG "UNSANITIZED" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  scanner_test_headers(${name})
  set(properties)
  if(ARG_UNSANITIZED)
    set(properties PROPERTIES LABELS unsanitized)
    if(NOT TARGET unsanitized_tests)
      add_custom_target(unsanitized_tests)
    endif()
    add_dependencies(unsanitized_tests ${name})
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()

# scanner_test_library(<name> SOURCES ... DEPS ...)
# A static library of helpers that several test programs link, compiled once.
function(scanner_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest)
  scanner_test_headers(${name})
endfunction()

# The tests' precompiled headers, for a target compiled like the test programs.
function(scanner_test_headers target)
  if(SCANNER_PCH)
    target_precompile_headers(${target} REUSE_FROM scanner_pch_tests)
  endif()
endfunction()
