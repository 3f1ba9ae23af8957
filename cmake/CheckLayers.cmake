# SPDX-License-Identifier: MIT
# Fails when a file under src/ includes a header of a folder in a tier above
# its own. Run by `make test` (the ctest test `layer_directions`):
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayers.cmake
#
# The tiers, lowest first. A file may include headers of its own tier and of
# every tier below it; folders of one tier may include each other (their
# libraries' link order in src/CMakeLists.txt keeps that free of circles).
# To add a folder, append its name to its tier's line. A folder under src/
# that no line names fails the check, so a new folder is placed on purpose.
set(NIMBROOK_TIERS
  "platform:platform"
  "state:state"
  "metadata:metadata"
  "query:query"
  "records:records"
  "models and reads:projects context graph"
  "scoped reads:scope units comments"
  "operations:operations batch search"
  "briefs:brief"
  "renderers:output"
  "front ends:commands mcp")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Pass -DSOURCE_DIR=<repository>.")
endif()

# Folder name -> tier rank, and rank -> tier name.
set(rank 0)
foreach(line IN LISTS NIMBROOK_TIERS)
  string(REPLACE ":" ";" parts "${line}")
  list(GET parts 0 tier_name)
  list(GET parts 1 folders)
  string(REPLACE " " ";" folders "${folders}")
  set(TIER_NAME_${rank} "${tier_name}")
  foreach(folder IN LISTS folders)
    set(TIER_OF_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cpp")
foreach(file IN LISTS files)
  string(FIND "${file}" "/" slash)
  if(slash EQUAL -1)
    # main.cpp and friends beside the folders belong to the front end.
    set(own_folder commands)
  else()
    string(SUBSTRING "${file}" 0 ${slash} own_folder)
  endif()
  if(NOT DEFINED TIER_OF_${own_folder})
    string(APPEND problems "  src/${file}: folder '${own_folder}' is in no tier of cmake/CheckLayers.cmake\n")
    continue()
  endif()
  set(own_rank ${TIER_OF_${own_folder}})
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${include}")
    if(NOT DEFINED TIER_OF_${folder})
      continue()  # not one of ours (a library's own folder)
    endif()
    set(their_rank ${TIER_OF_${folder}})
    if(their_rank GREATER own_rank)
      string(APPEND problems
        "  src/${file} (${TIER_NAME_${own_rank}}) includes ${folder}/ (${TIER_NAME_${their_rank}}): ${include}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that point up the tiers (see ARCHITECTURE.md):\n${problems}")
endif()
list(LENGTH files count)
message(STATUS "layer directions: ${count} files checked")
