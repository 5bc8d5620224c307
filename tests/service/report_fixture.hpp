#pragma once

// CacheDbTest with the report views of the test's own database made and
// granted to the report account of scripts/test, which is installed as the
// process's report connection.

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

  // Opens the report connection (the views hold the columns that existed at
  // the set-up).
  orm::Db& ReportDb() { return *InstallReportDb(tdb_, account_); }

  service::ReportAccount account_;
};

}  // namespace morvane::test
