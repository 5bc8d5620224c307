// What every start does for reports: the table catalogue is loaded with the
// start-up data, the views of one project's rows are made over the columns
// that exist now (those an upgrade added among them) and granted to the report
// account, and a failed set-up is an error that the report statements answer
// with its cause.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/server_commands.hpp"
#include "core/init_data.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/redis.hpp"
#include "initialize/install_fixture.hpp"
#include "orm/db.hpp"
#include "records/issue.hpp"
#include "service/report/data_source.hpp"
#include "service/report/data_source_account.hpp"
#include "support/orm_db.hpp"
#include "support/redis.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

class ReportsAtStart : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    if (HasFatalFailure()) return;
    Fresh("en");
    if (HasFatalFailure()) return;
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    ASSERT_TRUE(redis_.Acquire());
    GlobalRedis = std::make_shared<RedisClient>(redis_.addr(), "", redis_.db());
    // An account of this test's own: the set-up takes every right it holds away.
    account_ = "rep_" + utils::RandomHex(6);
    GlobalConfig.ReportDb.Username = account_;
    GlobalConfig.ReportDb.Password = utils::RandomHex(16);
    // The report statements connect to this test's database.
    GlobalConfig.Mysql.Path = tdb_.path();
    GlobalConfig.Mysql.DbName = tdb_.name();
  }
  void TearDown() override {
    service::SetReportDb(nullptr);
    (void)tdb_.Execute("DROP USER IF EXISTS '" + account_ + "'@'127.0.0.1'");
    GlobalRedis.reset();
    GlobalDB.reset();
    redis_.Release();
    Install::TearDown();
  }

  // A statement run as the report account; "" or its error.
  std::string AsReportAccount(const std::string& sql) {
    orm::Options o = OrmOptions(tdb_);
    o.user = GlobalConfig.ReportDb.Username;
    o.password = GlobalConfig.ReportDb.Password;
    orm::Error err;
    std::unique_ptr<orm::Db> db = orm::Db::Open(o, err);
    if (!db) return err.message();
    std::string value;
    err = db->QueryValue(sql, {}, value);
    return err ? err.message() : "";
  }

  TestRedis redis_;
  std::string account_;
};

TEST_F(ReportsAtStart, TheCatalogueIsLoadedAndTheGrantsFollowTheColumns) {
  cli::SetUpReportsAtStart();
  EXPECT_EQ(service::ReportAccountFailure(), "");
  core::InitServerData();
  const std::string cached = redis_.Command("GET", std::string(service::kTablesFieldsKey));
  EXPECT_NE(cached.find("\"table\":\"issue\""), std::string::npos) << cached.substr(0, 200);
  EXPECT_EQ(cached.find("password"), std::string::npos) << "no credential column is offered";
  EXPECT_EQ(AsReportAccount("SELECT COUNT(summary) FROM report_view_issue"), "");
  EXPECT_NE(AsReportAccount("SELECT COUNT(summary) FROM issue"), "") << "the tables themselves stay unreadable";
  EXPECT_NE(AsReportAccount("SELECT COUNT(password) FROM report_view_user"), "") << "credentials stay unreadable";

  // A column that an upgrade adds is readable after the next start, and the
  // views still show one project's rows.
  ASSERT_EQ(tdb_.Execute("ALTER TABLE issue ADD COLUMN added_later INT NOT NULL DEFAULT 0"), "");
  EXPECT_NE(AsReportAccount("SELECT COUNT(added_later) FROM report_view_issue"), "");
  cli::SetUpReportsAtStart();
  EXPECT_EQ(AsReportAccount("SELECT COUNT(added_later) FROM report_view_issue"), "");
  for (std::int64_t project : {1, 2}) {
    model::Issue issue;
    issue.ProjectId = project;
    issue.Summary = project == 1 ? "one" : "two";
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  service::QuerySqlResult r = service::QuerySql(nullptr, 2, "SELECT summary, added_later FROM issue", {});
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].at("summary"), "two");
}

TEST_F(ReportsAtStart, AFailedSetUpIsTheAnswerOfTheReportStatements) {
  GlobalConfig.ReportDb.Password.clear();
  cli::SetUpReportsAtStart();
  const std::string failure = service::ReportAccountFailure();
  EXPECT_EQ(failure, "The report database account could not be set up: report_db.password is empty");
  service::QuerySqlResult r = service::QuerySql(nullptr, 1, "SELECT id FROM issue", {});
  EXPECT_EQ(r.msg, failure);

  GlobalConfig.ReportDb.Password = utils::RandomHex(16);
  cli::SetUpReportsAtStart();
  EXPECT_EQ(service::ReportAccountFailure(), "");
  r = service::QuerySql(nullptr, 1, "SELECT id FROM issue", {});
  EXPECT_EQ(r.msg, "") << "a later start that succeeds lets reports run";
}

}  // namespace
}  // namespace morvane::test
