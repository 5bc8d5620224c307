# server_commands.cpp and service_command.cpp each have a LogError in an unnamed namespace.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/service_command.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
