# The dictionary cache is one of the longest compiles: it is compiled on its own,
# so that it runs beside the batches (and its unnamed namespace holds Commit,
# LogFailed, PartOf, g_loads and Current, as shared/project_cache.cpp and
# shared/setting.cpp do).
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/shared/dict_cache.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
