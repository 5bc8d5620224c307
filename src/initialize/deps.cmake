# auto_migrate.cpp has LogInfo and LogError of its own beside those of seed_util.hpp.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/auto_migrate.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
