# SPDX-License-Identifier: MIT
# Everything comes from Debian packages; nothing is downloaded at build time.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(simdjson REQUIRED)
find_package(TBB REQUIRED)
# The C libraries are linked from their static archives where Debian ships
# them: each shared library costs every run its load and thousands of
# relocations (libcrypto alone has over 20,000, for the one digest we use),
# which on a short command is a noticeable part of the time.
option(NIMBROOK_STATIC_LIBRARIES "Link ICU, libcrypto and cmark-gfm statically when their archives exist" ON)
if(NIMBROOK_SANITIZE OR NIMBROOK_SANITIZE_THREAD)
  set(NIMBROOK_STATIC_LIBRARIES OFF)
endif()
if(NIMBROOK_STATIC_LIBRARIES)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
add_library(nimbrook_icu INTERFACE)
set(_nimbrook_static_icu "")
if(NIMBROOK_STATIC_LIBRARIES)
  foreach(component i18n uc data)
    find_library(NIMBROOK_ICU_${component}_ARCHIVE NAMES libicu${component}.a)
    if(NIMBROOK_ICU_${component}_ARCHIVE)
      list(APPEND _nimbrook_static_icu "${NIMBROOK_ICU_${component}_ARCHIVE}")
    endif()
  endforeach()
endif()
list(LENGTH _nimbrook_static_icu _nimbrook_static_icu_count)
if(_nimbrook_static_icu_count EQUAL 3)
  target_include_directories(nimbrook_icu INTERFACE ${ICU_INCLUDE_DIRS})
  target_link_libraries(nimbrook_icu INTERFACE ${_nimbrook_static_icu} ${CMAKE_DL_LIBS} Threads::Threads)
else()
  target_link_libraries(nimbrook_icu INTERFACE ICU::uc ICU::i18n)
endif()
find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE "${CLI11_INCLUDE_DIR}")
endif()
# libcmark-gfm.pc links the extensions library too.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
add_library(nimbrook_cmark INTERFACE)
if(NIMBROOK_STATIC_LIBRARIES)
  find_library(NIMBROOK_CMARK_EXTENSIONS_ARCHIVE NAMES libcmark-gfm-extensions.a)
  find_library(NIMBROOK_CMARK_ARCHIVE NAMES libcmark-gfm.a)
endif()
if(NIMBROOK_STATIC_LIBRARIES AND NIMBROOK_CMARK_EXTENSIONS_ARCHIVE AND NIMBROOK_CMARK_ARCHIVE)
  target_include_directories(nimbrook_cmark INTERFACE ${CMARK_GFM_INCLUDE_DIRS})
  target_link_libraries(nimbrook_cmark INTERFACE "${NIMBROOK_CMARK_EXTENSIONS_ARCHIVE}" "${NIMBROOK_CMARK_ARCHIVE}")
  # The library switches strikethrough's "~" on and off, parse by parse, in a
  # table that all parsers share, so parses would have to take turns. Linked
  # from the archive, its two switches can be routed to platform/Markdown.cpp,
  # which keeps the character switched on for every parse instead.
  target_compile_definitions(nimbrook_cmark INTERFACE NIMBROOK_CMARK_FIXED_SPECIAL_CHARACTERS)
  target_link_options(nimbrook_cmark INTERFACE "LINKER:--wrap=cmark_inlines_add_special_character"
                      "LINKER:--wrap=cmark_inlines_remove_special_character")
else()
  target_link_libraries(nimbrook_cmark INTERFACE PkgConfig::CMARK_GFM)
endif()

find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
  find_package(GTest REQUIRED)
endif()
