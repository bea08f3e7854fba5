# What keeps a whole build affordable on a small machine (`make test` builds the
# tree twice, once with the sanitizers).
#
# - Unity compilation: the files of one folder are compiled as one translation unit,
#   in chunks of at most QUILLO_UNITY_CHUNK files, so the headers they share (the JSON
#   library and the standard library's largest) are parsed, and their templates
#   instantiated and optimised, once per chunk instead of once per file. So names a
#   file keeps to itself (an unnamed namespace) must not clash with its neighbours'.
#   -DQUILLO_UNITY=OFF compiles file by file.
# - Precompiled headers for what nearly every unit includes.
# - A faster linker (mold, else lld) when installed; scripts/setup installs mold.
# - Outside the sanitizer build, the debug information of the objects stays in .dwo
#   files beside them, so links do not copy it.
option(QUILLO_UNITY "Compile the files of each folder together" ON)
set(QUILLO_UNITY_CHUNK 8 CACHE STRING "At most this many files in one unity unit")
# Test files come twice as many to a unit: each is wrapped in a namespace of its own, so
# they cannot clash, and at -O0 most of a unit's time is generating the same GoogleTest
# and JSON templates again, once per unit (a fifth less compile time than eight).
set(QUILLO_TEST_UNITY_CHUNK 16 CACHE STRING "At most this many test files in one unity unit")
if(QUILLO_UNITY)
  # g++ warns when a class of a header holds a type of an unnamed namespace, since
  # every unit including the header would see another type; a source file compiled
  # inside a unity unit counts as such a header although no other unit includes it.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

include(CheckLinkerFlag)
set(QUILLO_LINKER "")
# The fuzz targets keep the system linker: they link a part of the core and rely on
# its dropping unused sections before it looks for what they call.
set(linkers mold lld)
if(QUILLO_FUZZ)
  set(linkers "")
endif()
foreach(linker ${linkers})
  check_linker_flag(CXX "-fuse-ld=${linker}" QUILLO_HAVE_LINKER_${linker})
  if(QUILLO_HAVE_LINKER_${linker})
    set(QUILLO_LINKER ${linker})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()

# Not with the sanitizers (nor the fuzz targets, which run under them): their reports
# would lose file and line.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$" AND NOT QUILLO_SANITIZE AND NOT QUILLO_FUZZ)
  add_compile_options(-gsplit-dwarf)
endif()

# Line tables (-g1), not full debug information, which makes objects about a third
# cheaper to compile: the sanitizer and fuzz builds' reports need only file and line,
# and so do the backtraces and profiles of the main build (RelWithDebInfo), which
# gives up the local variables and types a debugger would show; a Debug build keeps
# them. The sanitizer build's executables are linked at a fixed address: as position-
# independent programs they spent most of each test process's start applying the
# millions of relocations of the sanitizers' metadata.
if(QUILLO_SANITIZE OR QUILLO_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_compile_options(-g1)
endif()
if(QUILLO_SANITIZE)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The headers parsed ahead for every unit of a target: the JSON library and the
# standard headers most files include.
set(QUILLO_PCH_HEADERS
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
  <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)

# Compiles the target's sources folder by folder (see above) with the precompiled
# headers, plus HEADERS of its own. FILE_BY_FILE keeps one unit per file: test files
# were written each for itself, with helpers of the same names as their neighbours'.
# A target of one source file gets no precompiled header: making it costs as much as
# the one unit it would serve saves.
function(quillo_fast_build target)
  cmake_parse_arguments(F "FILE_BY_FILE" "" "HEADERS" ${ARGN})
  get_target_property(units ${target} SOURCES)
  list(FILTER units INCLUDE REGEX "\\.cpp$")
  list(LENGTH units unit_count)
  if(unit_count GREATER 1)
    target_precompile_headers(${target} PRIVATE ${QUILLO_PCH_HEADERS} ${F_HEADERS})
  endif()
  # With the headers precompiled, g++ 12 inlines std::string's concatenation of a
  # temporary differently and then reports copies past a short string's buffer that
  # its own range analysis made up (GCC bug 105329); g++ 13 no longer does.
  set(gcc12 $<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>)
  target_compile_options(${target} PRIVATE
    $<${gcc12}:-Wno-array-bounds> $<${gcc12}:-Wno-stringop-overflow> $<${gcc12}:-Wno-stringop-overread>)
  if(NOT QUILLO_UNITY OR F_FILE_BY_FILE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(by_folder "")
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    list(APPEND by_folder ${path})
  endforeach()
  list(SORT by_folder)
  set(folder "")
  foreach(path ${by_folder})
    get_filename_component(dir ${path} DIRECTORY)
    if(NOT dir STREQUAL folder)
      set(folder ${dir})
      set(count 0)
    endif()
    math(EXPR chunk "${count} / ${QUILLO_UNITY_CHUNK}")
    math(EXPR count "${count} + 1")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}_${chunk}" group)
    set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
