# server_commands.cpp and service_command.cpp each have a LogError in an unnamed namespace.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/service_command.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The stubs of "make cmd" and "make migration", compiled into the program as
# texts (a source generated from src/cli/stubs whenever a stub changes).
set(cli_stub_files ${CMAKE_CURRENT_LIST_DIR}/stubs/cmd.stub ${CMAKE_CURRENT_LIST_DIR}/stubs/migration.stub)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${cli_stub_files})
set(cli_stub_source "// The stubs of src/cli/stubs, generated from them.\n#include <string_view>\n\nnamespace morvane::cli::stubs {\n")
foreach(cli_stub ${cli_stub_files})
  file(READ ${cli_stub} cli_stub_text)
  string(FIND "${cli_stub_text}" ")morvane_stub" cli_stub_clash)
  if(NOT cli_stub_clash EQUAL -1)
    message(FATAL_ERROR "${cli_stub} holds the end mark of its literal, )morvane_stub")
  endif()
  get_filename_component(cli_stub_name ${cli_stub} NAME_WE)
  string(APPEND cli_stub_source "extern const std::string_view k_${cli_stub_name};\n"
         "const std::string_view k_${cli_stub_name} = R\"morvane_stub(${cli_stub_text})morvane_stub\";\n")
endforeach()
string(APPEND cli_stub_source "}  // namespace morvane::cli::stubs\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cli/stubs.cpp CONTENT "${cli_stub_source}" @ONLY)
list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/cli/stubs.cpp)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/cli/stubs.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
