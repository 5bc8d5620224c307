# Precompiled headers shared between targets.
#
# The layers from the data-access objects up (and the tests of the layers from
# utils up) all include the same few headers: the JSON value, the mapper, the
# data-access frame, the web context, binding, the answer envelope and the
# logger. They are compiled once per build by a target of their own and reused
# (REUSE_FROM) by every library of those layers and by their tests. GCC takes a
# precompiled header only from a compilation with the same definitions and
# options, so each host links exactly what the targets reusing it get from their
# dependencies; the lower layers (web, orm, records, global, model) and their
# tests keep what they had.
set(MORVANE_PCH_LAYERS dao service event mcp request_context api middleware router upgrade initialize core mock cli install)
set(MORVANE_PCH_TEST_LAYERS utils ${MORVANE_PCH_LAYERS})
set(MORVANE_PCH_HEADERS
    <cstdint> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>
    <boost/json/value.hpp> <orm/db.hpp> <orm/json.hpp> <dao/base.hpp> <web/context.hpp>
    <model/binding/records.hpp> <model/response/envelope.hpp> <global/logger.hpp>)
# What a library of those layers gets from below: the host of its headers links it.
set(MORVANE_PCH_BELOW mv_utils mv_model mv_orm mv_global mv_web)

# morvane_pch_host(<name> <links>... HEADERS <headers>...)
function(morvane_pch_host name)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(TARGET ${name})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the precompiled headers of ${name}.\n")
  add_library(${name} OBJECT ${source})
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Headers of the layers from dao up, for their libraries.
function(morvane_reuse_pch target)
  morvane_pch_host(morvane_pch ${MORVANE_PCH_BELOW} HEADERS ${MORVANE_PCH_HEADERS})
  target_precompile_headers(${target} REUSE_FROM morvane_pch)
endfunction()

# Batches of sources compiled as one translation unit each.
#
# The files of one folder use the same Boost.JSON, fmt and GoogleTest templates
# and the same inline functions of our headers. Compiled file by file, every
# file instantiates and emits them again; compiled in batches, once per batch.
# A batch holds files of one folder only (an area of a library, or of a test
# binary), at most MORVANE_UNITY_BATCH of them, the folder's files shared out
# evenly over as few batches as that allows: a file added to a folder changes
# only the batches of that folder (in the binary of a folder's small areas,
# the batches of that binary). A batch file includes its sources by their path
# below an include root (never an absolute path), so its text is the same in
# every checkout and the compiler cache hits across checkouts. The sources
# stay listed in their target, not compiled on their own.
set(MORVANE_UNITY_BATCH 16 CACHE STRING "Files per translation unit of the libraries, test binaries and generated records (1: one each)")

# morvane_unity(<target> <include root> [ONE_FOLDER] <sources>...)
#
# ONE_FOLDER batches the sources as if they were all of one folder: for a
# binary made of small areas of one or two files each, which would otherwise
# be a translation unit per area.
function(morvane_unity target root)
  cmake_parse_arguments(ARG "ONE_FOLDER" "" "" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  if(MORVANE_UNITY_BATCH LESS 2)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  list(SORT sources)
  # A file marked SKIP_UNITY_BUILD_INCLUSION (set_source_files_properties in the
  # folder's deps.cmake), or with compile settings of its own, is compiled on its own.
  set(alone)
  set(batched)
  set(folders)
  foreach(source ${sources})
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    foreach(property INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(own ${source} ${property})
      if(own)
        set(skip ON)
      endif()
    endforeach()
    if(skip)
      list(APPEND alone ${source})
      continue()
    endif()
    list(APPEND batched ${source})
    if(ARG_ONE_FOLDER)
      set(key all)
    else()
      get_filename_component(folder ${source} DIRECTORY)
      file(RELATIVE_PATH folder ${root} ${folder})
      string(MAKE_C_IDENTIFIER "${folder}" key)
    endif()
    list(APPEND folders ${key})
    list(APPEND files_${key} ${source})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity_${target})
  set(batches)
  foreach(key ${folders})
    list(LENGTH files_${key} count)
    math(EXPR parts "(${count} + ${MORVANE_UNITY_BATCH} - 1) / ${MORVANE_UNITY_BATCH}")
    math(EXPR last "${parts} - 1")
    foreach(part RANGE ${last})
      math(EXPR first "${part} * ${count} / ${parts}")
      math(EXPR end "(${part} + 1) * ${count} / ${parts}")
      math(EXPR length "${end} - ${first}")
      list(SUBLIST files_${key} ${first} ${length} members)
      if(length EQUAL 1)
        list(REMOVE_ITEM batched ${members})
        continue()
      endif()
      set(text)
      foreach(source ${members})
        file(RELATIVE_PATH rel ${root} ${source})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      if(key STREQUAL "")
        set(batch ${dir}/batch_${part}.cpp)
      else()
        set(batch ${dir}/${key}_${part}.cpp)
      endif()
      file(CONFIGURE OUTPUT ${batch} CONTENT "// Compiles these files of ${target} as one unit.\n${text}")
      list(APPEND batches ${batch})
    endforeach()
  endforeach()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
  # GCC warns of a type of an unnamed namespace used by another type in an
  # included file, as that is a fault in a header; the files a batch includes
  # are the batch's main files.
  set_property(SOURCE ${batches} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
  target_sources(${target} PRIVATE ${sources} ${batches})
  set(${target}_UNITY_SOURCES ${batches} PARENT_SCOPE)
endfunction()

# morvane_library(<folder> [DEPS <targets>...])
#
# Each folder under src/ is one library target named mv_<folder>. Its sources are
# the .cpp files of the folder and its subfolders, compiled in unity batches of
# one subfolder each (morvane_unity); files that cannot share a batch are listed
# in the folder's deps.cmake.
function(morvane_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target mv_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  # Program entry points (*_main.cpp) belong to executables, not to the library.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "src/${folder} has no sources: a library starts with its first file")
  endif()
  include(${CMAKE_CURRENT_SOURCE_DIR}/${folder}/deps.cmake OPTIONAL)
  add_library(${target} STATIC)
  morvane_unity(${target} ${CMAKE_CURRENT_SOURCE_DIR} ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(name IN_LIST MORVANE_PCH_LAYERS)
    morvane_reuse_pch(${target})
  endif()
endfunction()

# morvane_test(<folder> [DEPS <targets>...])
#
# The .cpp files of tests/<folder> form GoogleTest binaries: the files directly
# in the folder form test_<folder>, and each subfolder with tests (an area, as in
# src/) a binary of its own, test_<folder>_<subfolder>, so that the build links
# and runs them side by side; areas of one or two files share test_<folder>_areas.
# Files directly in such a folder that are not tests (not *_test.cpp) are its
# shared helpers, compiled once and linked into each of its binaries. Every case
# of the folder is listed through CTest as <folder>.<Suite>.<Test> with the label
# <folder>, whichever binary holds it, so "ctest -R Name" and "ctest -L folder"
# select them.
function(morvane_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  if(NOT sources)
    return()
  endif()
  # A test folder links the library of the same name, when there is one.
  set(links morvane_test_support ${ARG_DEPS})
  if(TARGET mv_${name})
    list(APPEND links mv_${name})
  endif()
  set(top)
  set(helpers)
  set(areas)
  foreach(source ${sources})
    file(RELATIVE_PATH rel ${root} ${source})
    if(rel MATCHES "^([^/]+)/")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" area)
      list(APPEND areas ${area})
      list(APPEND area_${area} ${source})
    elseif(rel MATCHES "_test\\.cpp$")
      list(APPEND top ${source})
    else()
      list(APPEND helpers ${source})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES areas)
  if(helpers AND areas)
    # Objects, not an archive: a helper that registers itself is kept.
    add_library(test_${name}_helpers OBJECT ${helpers})
    target_compile_options(test_${name}_helpers PRIVATE ${MORVANE_WARNINGS})
    target_link_libraries(test_${name}_helpers PUBLIC ${links})
    list(APPEND links test_${name}_helpers)
  else()
    list(APPEND top ${helpers})
  endif()
  if(top)
    morvane_test_binary(test_${name} ${name} ${top} LINKS ${links})
  endif()
  # An area of one or two files is not worth a link of its own: the small areas
  # share one binary, test_<folder>_areas, and its batches (a translation unit
  # of its own for each small area would parse the same headers again).
  set(small)
  foreach(area ${areas})
    list(LENGTH area_${area} count)
    if(count LESS 3)
      list(APPEND small ${area_${area}})
    else()
      morvane_test_binary(test_${name}_${area} ${name} ${area_${area}} LINKS ${links})
    endif()
  endforeach()
  if(small)
    morvane_test_binary(test_${name}_areas ${name} ${small} LINKS ${links} ONE_FOLDER)
  endif()
endfunction()

# morvane_test_binary(<target> <folder name> <sources>... LINKS <targets>... [ONE_FOLDER])
function(morvane_test_binary target name)
  cmake_parse_arguments(ARG "ONE_FOLDER" "" "LINKS" ${ARGN})
  set(one_folder)
  if(ARG_ONE_FOLDER)
    set(one_folder ONE_FOLDER)
  endif()
  add_executable(${target})
  morvane_unity(${target} ${CMAKE_CURRENT_SOURCE_DIR} ${one_folder} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${target} PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(name IN_LIST MORVANE_PCH_TEST_LAYERS)
    morvane_pch_host(morvane_test_pch morvane_test_support ${MORVANE_PCH_BELOW} GTest::gtest GTest::gmock
                     HEADERS <gtest/gtest.h> ${MORVANE_PCH_HEADERS})
    target_precompile_headers(${target} REUSE_FROM morvane_test_pch)
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <map> <memory>)
  endif()
  # Tests run in the build root, inside the checkout: source paths in the binaries
  # are relative, so tests find the checkout's files from their working folder.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS ${name}
    TEST_PREFIX "${name}.")
endfunction()

# morvane_bench(<name> <sources>... [DEPS <targets>...])
function(morvane_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(bench_${name} PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
