# SPDX-License-Identifier: MIT
add_library(nimbrook_warnings INTERFACE)
target_compile_options(nimbrook_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wextra-semi
  # g++ 12 reports false positives on std::string concatenation at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
# The build is warning-free with the compilers of Debian 12 (g++ 12, clang 14);
# keep it so. Configure with -DNIMBROOK_WERROR=OFF to try another compiler.
option(NIMBROOK_WERROR "Treat warnings as errors" ON)
if(NIMBROOK_WERROR)
  target_compile_options(nimbrook_warnings INTERFACE -Werror)
  if(NIMBROOK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 with the sanitizers at -O1 takes the moved-from vector inside a
    # std::variant built in place for uninitialized (FrontmatterValue): a
    # false positive, shown but not fatal.
    target_compile_options(nimbrook_warnings INTERFACE -Wno-error=maybe-uninitialized)
  endif()
endif()
