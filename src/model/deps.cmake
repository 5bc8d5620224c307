# binding/rules.cpp and binding/shape.cpp each have a Trim in an unnamed namespace.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/binding/shape.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
