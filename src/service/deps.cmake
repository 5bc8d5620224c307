# Files that cannot share a batch with the others of their folder, as their
# unnamed namespaces hold the same names (the name and the file that keeps its
# place in the batch follow each).
set_source_files_properties(
  # TrimSlash (ai/chroma.cpp); Lower, Trim (ai/intent.cpp); FirstCharacters (ai/models.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/ai/llm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ai/rag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ai/tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ai/signed_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ai/text2image.cpp
  # StdoutLine (automation/rule_action.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/automation/rule_condition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/automation/rule_engine.cpp
  # Contains (files/project_document.cpp); TargetOf (files/storage_cos.cpp); kContentType (files/storage_obs.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/files/upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/storage_s3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/storage_oss.cpp
  # DateBound (issue/issue_comment.cpp); ServerErrorWithMsg (issue/issue_table.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/issue/issue_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issue/issue_update.cpp
  # Commit, LogFailed, PartOf, g_loads (shared/project_cache.cpp), Current (shared/setting.cpp):
  # the dictionary cache is also one of the longest compiles, which runs beside the batches.
  ${CMAKE_CURRENT_LIST_DIR}/shared/dict_cache.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
