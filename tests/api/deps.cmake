# The handler tests run the real server; the upload and document tests store in the
# fake object store.
set(MORVANE_TEST_DEPS morvane_api_test morvane_fake_store)
