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
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <map> <memory>)
  # Tests run in the build root: the compiler cache passes sources by paths
  # relative to it, so the tests' __FILE__ names are relative to that folder.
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
