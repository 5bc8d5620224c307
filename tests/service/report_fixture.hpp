#pragma once

// CacheDbTest with the report account of scripts/test granted on the test's
// own database and installed as the process's report connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cache_fixture.hpp"
#include "service/report/data_source_account.hpp"

namespace morvane::test {

class ReportDbTest : public CacheDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CacheDbTest::SetUp());
    const char* user = std::getenv("MORVANE_TEST_REPORT_USER");
    const char* password = std::getenv("MORVANE_TEST_REPORT_PASSWORD");
    ASSERT_TRUE(user && password) << "run the tests with scripts/test: it creates the report account";
    account_ = {user, password, "127.0.0.1"};
    orm::Error e = service::GrantReportColumns(*GlobalDB, account_, tdb_.name());
    ASSERT_FALSE(e) << e.message();
  }
  void TearDown() override {
    service::SetReportDb(nullptr);
    CacheDbTest::TearDown();
  }

  // Opens the report connection; call after the tables are filled (grants
  // cover the columns that exist when they are made).
  orm::Db& ReportDb() {
    orm::Options o = OrmOptions(tdb_);
    o.user = account_.user;
    o.password = account_.password;
    orm::Error err;
    auto db = orm::Db::Open(o, err);
    EXPECT_TRUE(db) << err.message();
    orm::Db* raw = db.get();
    service::SetReportDb(std::move(db));
    return *raw;
  }

  service::ReportAccount account_;
};

}  // namespace morvane::test
