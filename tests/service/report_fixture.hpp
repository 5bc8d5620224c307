#pragma once

// CacheDbTest with the report account of scripts/test granted on the test's
// own database and installed as the process's report connection.

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "service/report/data_source_account.hpp"
#include "support/report_account.hpp"

namespace morvane::test {

class ReportDbTest : public CacheDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CacheDbTest::SetUp());
    ASSERT_TRUE(TestReportAccount(account_)) << "run the tests with scripts/test: it creates the report account";
    orm::Error e = service::GrantReportColumns(*GlobalDB, account_, tdb_.name());
    ASSERT_FALSE(e) << e.message();
  }
  void TearDown() override {
    service::SetReportDb(nullptr);
    CacheDbTest::TearDown();
  }

  // Opens the report connection; call after the tables are filled (grants
  // cover the columns that exist when they are made).
  orm::Db& ReportDb() { return *InstallReportDb(tdb_, account_); }

  service::ReportAccount account_;
};

}  // namespace morvane::test
