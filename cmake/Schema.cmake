# morvane_schema(<target> ROOT <dir> PREFIX <include prefix> [NAMESPACE <ns>] [HOOKS <files>] [REQUIRE_AREA])
#
# Runs schemagen over every <dir>/**/*.yaml and compiles the generated records
# into <target>. A file <dir>/a/b.yaml gives the header "<prefix>/a/b.hpp";
# "<prefix>/all.hpp" lists every table record (AllTables()). The generated
# files live in the build tree and are rewritten only when their text changes.
# HOOKS names the hand-written hook bodies, which are rebuilt whenever a
# declaration file appears (they include a header only when it exists).
# REQUIRE_AREA: every table names the service area that owns it.
function(morvane_schema target)
  cmake_parse_arguments(ARG "REQUIRE_AREA" "ROOT;PREFIX;NAMESPACE" "HOOKS" ${ARGN})
  file(GLOB_RECURSE yamls CONFIGURE_DEPENDS ${ARG_ROOT}/*.yaml)
  list(SORT yamls)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated_${target})
  set(headers ${out}/${ARG_PREFIX}/all.hpp)
  set(sources ${out}/${ARG_PREFIX}/all.cpp)
  foreach(y ${yamls})
    file(RELATIVE_PATH rel ${ARG_ROOT} ${y})
    string(REGEX REPLACE "\\.yaml$" "" rel "${rel}")
    list(APPEND headers ${out}/${ARG_PREFIX}/${rel}.hpp)
    list(APPEND sources ${out}/${ARG_PREFIX}/${rel}.cpp)
  endforeach()
  set(ns_args)
  if(ARG_NAMESPACE)
    set(ns_args --namespace ${ARG_NAMESPACE})
  endif()
  if(ARG_REQUIRE_AREA)
    list(APPEND ns_args --require-area)
  endif()
  add_custom_command(
    OUTPUT ${headers} ${sources}
    COMMAND schemagen --root ${ARG_ROOT} --out ${out} --prefix ${ARG_PREFIX} ${ns_args} ${yamls}
    DEPENDS schemagen ${yamls}
    COMMENT "Generating records from ${ARG_ROOT}"
    VERBATIM)
  morvane_unity(${target} ${out} ${sources})
  if(ARG_HOOKS)
    set_source_files_properties(${ARG_HOOKS} PROPERTIES OBJECT_DEPENDS "${headers}")
  endif()
  target_include_directories(${target} PUBLIC ${out})
  # The generated code is ours: same warnings as hand-written code.
  set_property(SOURCE ${sources} ${${target}_UNITY_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${MORVANE_WARNINGS})
endfunction()
