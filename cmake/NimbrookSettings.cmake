# SPDX-License-Identifier: MIT
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_library(nimbrook_settings INTERFACE)
# Scores and numeric output must be identical on every machine.
target_compile_options(nimbrook_settings INTERFACE -ffp-contract=off)
target_compile_definitions(nimbrook_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
target_include_directories(nimbrook_settings INTERFACE "${PROJECT_SOURCE_DIR}/src")

option(NIMBROOK_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
# The libFuzzer drivers of fuzz/ (clang only): every library is built with the
# fuzzer's coverage and the address and undefined-behaviour sanitizers.
option(NIMBROOK_FUZZ "Build the libFuzzer drivers of fuzz/ (needs clang)" OFF)
if(NIMBROOK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NIMBROOK_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
  endif()
  set(NIMBROOK_SANITIZE ON)
  target_compile_options(nimbrook_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
# ThreadSanitizer, for the parallel snapshot, body search and cache writer
# (see README, "Checks"); it cannot be combined with NIMBROOK_SANITIZE.
option(NIMBROOK_SANITIZE_THREAD "Build with the thread sanitizer" OFF)
if(NIMBROOK_SANITIZE_THREAD)
  if(NIMBROOK_SANITIZE)
    message(FATAL_ERROR "NIMBROOK_SANITIZE_THREAD cannot be combined with NIMBROOK_SANITIZE or NIMBROOK_FUZZ")
  endif()
  target_compile_options(nimbrook_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(nimbrook_settings INTERFACE -fsanitize=thread)
endif()
if(NIMBROOK_SANITIZE)
  # An undefined-behaviour report ends the process, so a test or a fuzz run
  # cannot pass over one.
  target_compile_options(nimbrook_settings INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(nimbrook_settings INTERFACE -fsanitize=address,undefined)
  # The sanitizers' check data holds over a million pointers; in a
  # position-independent executable each is relocated at every start, which
  # costs a short sanitized run more than its work (the suite starts the
  # binary some two thousand times).
  target_link_options(nimbrook_settings INTERFACE -no-pie)
endif()
