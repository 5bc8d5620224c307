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
set(MORVANE_PCH_LAYERS dao service event schedule mcp api middleware router upgrade mock initialize core cli install)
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
  add_executable(${target} ${sources})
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
