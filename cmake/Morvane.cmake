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
set(MORVANE_PCH_LAYERS dao service event schedule mcp request api middleware router upgrade mock initialize core cli install)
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
# The files of a test binary use the same GoogleTest, Boost.JSON and fmt
# templates and the same inline functions of our headers; so do the generated
# records. Compiled file by file, every file instantiates and emits them again;
# compiled in batches of MORVANE_UNITY_BATCH files, once per batch. A batch file
# includes its sources by their path below an include root (never an absolute
# path), so its text is the same in every checkout and the compiler cache hits
# across checkouts. The sources stay listed in their target, not compiled on
# their own.
set(MORVANE_UNITY_BATCH 8 CACHE STRING "Files per translation unit of the test binaries and generated records (1: one each)")

# morvane_unity(<target> <include root> <sources>...)
function(morvane_unity target root)
  set(sources ${ARGN})
  if(MORVANE_UNITY_BATCH LESS 2)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  list(SORT sources)
  # A file marked SKIP_UNITY_BUILD_INCLUSION (set_source_files_properties in the
  # folder's deps.cmake) is compiled on its own.
  set(alone)
  set(batched)
  foreach(source ${sources})
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      list(APPEND alone ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity_${target})
  set(batches)
  set(text)
  set(count 0)
  list(LENGTH batched left)
  foreach(source ${batched})
    file(RELATIVE_PATH rel ${root} ${source})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    if(count EQUAL MORVANE_UNITY_BATCH OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch ${dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "// Compiles these files of ${target} as one unit.\n${text}")
      list(APPEND batches ${batch})
      set(text)
      set(count 0)
    endif()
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
# the .cpp files of the folder and its subfolders; a folder without sources yet is
# an interface target, so that dependants can link it already.
function(morvane_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target mv_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  # Program entry points (*_main.cpp) belong to executables, not to the library.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${MORVANE_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(name IN_LIST MORVANE_PCH_LAYERS)
      morvane_reuse_pch(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# morvane_test(<folder> [DEPS <targets>...])
#
# The .cpp files of tests/<folder> form one GoogleTest binary, test_<folder>; its
# cases are listed through CTest when ctest runs, so "ctest -R Name" selects them.
function(morvane_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target test_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target})
  morvane_unity(${target} ${CMAKE_CURRENT_SOURCE_DIR} ${sources})
  target_compile_options(${target} PRIVATE ${MORVANE_WARNINGS})
  # A test folder links the library of the same name, when there is one.
  set(own_library)
  if(TARGET mv_${name})
    set(own_library mv_${name})
  endif()
  target_link_libraries(${target} PRIVATE morvane_test_support ${own_library} ${ARG_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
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
