# The hooks are rebuilt whenever a declaration file appears (cmake/Schema.cmake),
# so each is compiled on its own.
file(GLOB hooks CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_source_files_properties(${hooks} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
