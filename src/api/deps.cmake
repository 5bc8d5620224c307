# Files that cannot share a batch with the others of their folder, as their
# unnamed namespaces hold the same names.
set_source_files_properties(
  # Reread (v2/issue/issue.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/v2/issue/comment.cpp
  # Gets, Get, Add, Delete and CurrentUser (v2/project/project.cpp).
  ${CMAKE_CURRENT_LIST_DIR}/v2/project/member.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
