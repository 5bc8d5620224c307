# The activity handlers of activity.cpp bear the names of the event types.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/activity.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
