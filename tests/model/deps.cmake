# The paginator's tests page records of their own (tests/model/schema), generated
# by the same schemagen as the server's; the request-schema tests read the YAML.
add_library(model_test_records STATIC)
morvane_schema(model_test_records ROOT ${CMAKE_CURRENT_LIST_DIR}/schema PREFIX modelrec NAMESPACE morvane::modeltest)
target_link_libraries(model_test_records PUBLIC mv_orm)
set(MORVANE_TEST_DEPS model_test_records yaml-cpp)
