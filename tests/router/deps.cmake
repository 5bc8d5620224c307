set(MORVANE_TEST_DEPS mv_router)
