#pragma once

// The report account that the test command creates (MORVANE_TEST_REPORT_USER
// and _PASSWORD), for tests that run report statements under it. Header only:
// the binaries that include it link the service layer themselves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "service/report/data_source_account.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {

// The account on 127.0.0.1; false when the test command did not create one.
inline bool TestReportAccount(service::ReportAccount& out) {
  const char* user = std::getenv("MORVANE_TEST_REPORT_USER");
  const char* password = std::getenv("MORVANE_TEST_REPORT_PASSWORD");
  if (!user || !password) return false;
  out = {user, password, "127.0.0.1"};
  return true;
}

// Opens a connection of the account on the test's database and makes it the
// process's report connection; null, with a test failure, when it cannot be
// opened. Open it after the grants: they cover the columns that exist then.
inline orm::Db* InstallReportDb(const TestDatabase& tdb, const service::ReportAccount& account) {
  orm::Options o = OrmOptions(tdb);
  o.user = account.user;
  o.password = account.password;
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  EXPECT_TRUE(db) << err.message();
  orm::Db* raw = db.get();
  service::SetReportDb(std::move(db));
  return raw;
}

}  // namespace morvane::test
