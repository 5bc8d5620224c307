# The server and its two session files are the longest compiles of all: each
# is compiled on its own, so that they run side by side.
file(GLOB server_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/server*.cpp)
set_source_files_properties(${server_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# form.cpp and static_files.cpp each have a Lower in an unnamed namespace.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/static_files.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
