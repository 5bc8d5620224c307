# The paginator's tests page records of their own (tests/model/schema), generated
# by the same schemagen as the server's; the request-schema tests read the YAML.
add_library(model_test_records STATIC)
morvane_schema(model_test_records ROOT ${CMAKE_CURRENT_LIST_DIR}/schema PREFIX modelrec NAMESPACE morvane::modeltest)
target_link_libraries(model_test_records PUBLIC mv_orm)
set(MORVANE_TEST_DEPS model_test_records yaml-cpp)
# The answer and envelope tests read morvane::response unqualified and the record
# tests morvane::model, whose records share names: the first two compile on their own.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/answers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/envelope_test.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
