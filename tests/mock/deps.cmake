# The demo commands run through the command line against the real server's
# database, and the API reads what they made.
set(MORVANE_TEST_DEPS morvane_api_test mv_cli)
