# planning_board_test.cpp and planning_gantt_test.cpp each name their project
# kProject in an unnamed namespace: the Gantt tests are compiled on their own,
# apart from the batch that holds the board tests.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/planning/planning_gantt_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# rag_test.cpp and ai_client_test.cpp each have a helper Client in an unnamed
# namespace, with different return types.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ai/rag_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The uploads' tests read a request's form as the handlers do (request_context/upload.hpp) and
# store in the fake object store.
set(MORVANE_TEST_DEPS mv_request_context morvane_fake_store)
