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
if(NIMBROOK_SANITIZE)
  target_compile_options(nimbrook_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(nimbrook_settings INTERFACE -fsanitize=address,undefined)
endif()
