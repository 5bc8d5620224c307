# The frame's tests declare a record of their own (tests/dao/schema), generated
# by the same schemagen as the server's.
add_library(dao_test_records STATIC)
morvane_schema(dao_test_records ROOT ${CMAKE_CURRENT_LIST_DIR}/schema PREFIX testdao NAMESPACE morvane::testdao)
target_link_libraries(dao_test_records PUBLIC mv_orm)
set(MORVANE_TEST_DEPS dao_test_records)
