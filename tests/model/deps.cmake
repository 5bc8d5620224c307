set(MORVANE_TEST_DEPS yaml-cpp)
