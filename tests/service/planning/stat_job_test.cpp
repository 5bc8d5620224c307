// The scheduled jobs: the day's statistics rows of a fixture, and the SMTP
// check (with the rule's mail action) against the fake SMTP server.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "orm/migrate.hpp"
#include "records/project.hpp"
#include "service/issue_write_fixture.hpp"
#include "service/mail_fixture.hpp"
#include "service/automation/rule_action.hpp"
#include "service/planning/stat_job.hpp"
#include "service/system/autorun_records.hpp"
#include "utils/mail.hpp"

namespace morvane::test {
namespace {

class StatJobTest : public IssueWriteTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is checked here
  // before the migration uses GlobalDB. The added tables are the ones the statistics jobs write
  // and read beyond those of the base fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IssueWriteTest::SetUp());
    const std::vector<const orm::RecordMeta*> more{&model::ProjectDayStatistic::Meta(),
                                                   &model::ProjectSprintDayStatistic::Meta(),
                                                   &model::ProjectSprint::Meta(), &model::MainSetting::Meta()};
    orm::Error err = orm::Migrate(*GlobalDB, more);
    ASSERT_FALSE(err) << err.message();
  }
};

// 2024-05-01 12:00:00 UTC.
constexpr std::int64_t kNoon = 1714564800;

TEST_F(StatJobTest, TheDaysRowsCountEveryProjectAndSprintAndASecondRunUpdatesThem) {
  // In these flags 1 means yes and 2 means no. A status key that has no row here, such as "other"
  // below, counts as neither done nor un-done.
  Exec("INSERT INTO dict_issue_status (`key`, name, is_done, is_un_done) VALUES ('done', 'Done', 1, 2), "
       "('doing', 'Doing', 2, 1)");
  Exec("UPDATE project SET archived = 1 WHERE id = 8");
  // The sprint IDs are fixed by hand because the issue updates and the expected rows name them:
  // sprint 4 belongs to project 7, sprint 5 to the archived project 8.
  for (auto [id, project, weight] : {std::tuple{5, 8, 2}, std::tuple{4, 7, 1}}) {
    model::ProjectSprint sprint;
    sprint.ID = id;
    sprint.ProjectID = project;
    sprint.Name = "s" + std::to_string(id);
    sprint.OrderWeight = weight;
    ASSERT_FALSE(GlobalDB->Insert(sprint));
  }
  // The day of a statistics row is taken in the zone stored under this key. The end of the test
  // changes the value to see the fallback.
  model::MainSetting zone;
  zone.Key = "date_timezone";
  zone.Value = "Asia/Tokyo";
  zone.Module = "system";
  zone.Title = "tz";
  zone.Format = "string";
  ASSERT_FALSE(GlobalDB->Insert(zone));
  // The due dates are pieces of SQL, so a date brings its own quotes and NULL has none. All four
  // issues count; a is done, b and c are un-done, and just b is past its due date, which gives
  // 4|1|2|1. Sprint 4 holds a and b, hence a count of 2 with 1 done.
  for (auto [summary, status, due, sprint] : std::vector<std::tuple<const char*, const char*, const char*, int>>{
           {"a", "done", "NULL", 4}, {"b", "doing", "'2024-04-20 10:00:00'", 4}, {"c", "doing", "'2024-06-01 10:00:00'", 0},
           {"d", "other", "NULL", 0}}) {
    const auto issue = Create(summary);
    Exec("UPDATE issue SET status_key = '" + std::string(status) + "', plan_due_date_time = " + due +
         ", sprint_id = " + std::to_string(sprint) + " WHERE id = " + std::to_string(issue.ID));
  }
  Create("in archived project", 0, kOtherProject);

  std::vector<model::ProjectDayStatistic> rows;
  // Noon plus 13 hours is 01:00 UTC on May 2, which is 10:00 in Tokyo.
  ASSERT_FALSE(service::CalcProjectDayStatistic(rows, kNoon + 13 * 3600));  // 2024-05-02 in Tokyo
  ASSERT_EQ(rows.size(), 1u);  // the archived project has none
  EXPECT_EQ(Value("SELECT CONCAT(project_id, '|', date, '|', count, '|', done_count, '|', un_done_count, '|', "
                  "delay_count) FROM project_day_statistic"),
            "7|2024-05-02|4|1|2|1");
  std::vector<model::ProjectSprintDayStatistic> sprint_rows;
  ASSERT_FALSE(service::CalcSprintDayStatistic(sprint_rows, kNoon + 13 * 3600));
  ASSERT_EQ(sprint_rows.size(), 2u);  // a sprint of an archived project counts
  // Sprint 5 has no issues and still gets a row, with zero counts.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT(sprint_id, ':', project_id, ':', count, ':', done_count) ORDER BY "
                  "sprint_id) FROM project_sprint_day_statistic"),
            "4:7:2:1,5:8:0:0");

  // The done issue is gone: a second run on that day writes the zero count.
  Exec("UPDATE issue SET status_key = 'doing' WHERE summary = 'a'");
  // One hour later is the same day, so the row of the first run must be updated. With a back to
  // "doing", the done count falls from 1 to 0 and the un-done count rises from 2 to 3; COUNT(*) =
  // 1 shows that no second row was added.
  ASSERT_FALSE(service::CalcProjectDayStatistic(rows, kNoon + 14 * 3600));
  EXPECT_EQ(Value("SELECT CONCAT(COUNT(*), '|', MAX(done_count), '|', MAX(un_done_count)) FROM project_day_statistic"),
            "1|0|3");

  // A zone name that is unknown falls back to the scheduler's zone (universal time here).
  Exec("UPDATE main_setting SET value = 'Mars/Olympus' WHERE `key` = 'date_timezone'");
  EXPECT_EQ(service::StatisticDay(kNoon + 13 * 3600), "2024-05-02");
  EXPECT_EQ(service::StatisticDay(kNoon), "2024-05-01");
}

class SmtpCheckTest : public MailDbTest {};

TEST_F(SmtpCheckTest, TheCheckConnectsAuthenticatesAndSendsNoop) {
  // The three servers differ in what they offer: login without STARTTLS, neither of the two, and
  // the default options, which cover the STARTTLS case.
  SmtpSink with_auth({.offer_starttls = false}, cert_);
  SmtpSink without_auth({.offer_starttls = false, .offer_auth = false}, cert_);
  SmtpSink with_starttls({}, cert_);
  // Carries the path of the certificate the fake servers are given, so that the client can accept
  // it when a connection is upgraded to TLS.
  utils::SmtpOptions trust{cert_.pem_path(), 10};
  struct Case {
    std::string port;
    std::string password;
    bool success;
    const char* message;
  };
  // The second case uses the port of a working server on purpose of the connection count below: an
  // empty password has to be refused before anything is opened.
  const std::vector<Case> cases = {
      {std::to_string(with_auth.port()), "s3cret", true, "SMTP服务连接和认证成功"},
      {std::to_string(with_auth.port()), "", false, "缺少必要的SMTP配置参数"},
      {std::to_string(without_auth.port()), "s3cret", false, "SMTP服务器不支持认证"},
      {std::to_string(with_starttls.port()), "s3cret", true, "SMTP服务连接和认证成功"},
  };
  for (const Case& c : cases) {
    utils::SmtpCheckResult r = utils::CheckSMTPConnection("127.0.0.1", c.port, "robot", c.password, false, 5, trust);
    EXPECT_EQ(r.success, c.success) << c.port << " " << r.error.message();
    EXPECT_EQ(r.message, c.message);
  }
  // Counted before the job further down runs, because that job connects to the same server again.
  EXPECT_EQ(with_auth.connections(), 1);  // the missing password opened nothing
  EXPECT_TRUE(with_auth.mails().empty());
  const std::vector<std::string> commands = with_auth.commands();
  ASSERT_FALSE(commands.empty());
  // NOOP as the last recorded command, with no mail received, shows that the check stops after the
  // login and sends nothing.
  EXPECT_EQ(commands.back(), "NOOP");
  // An IPv6 address has colons of its own, so it is put in brackets to keep the port apart; a host
  // name stays as it is.
  EXPECT_EQ(utils::SmtpAddress("::1", "25"), "[::1]:25");
  EXPECT_EQ(utils::SmtpAddress("mail.example.test", "25"), "mail.example.test:25");

  // The job reads the mail settings.
  UseSink(with_auth);
  // The job's outcome is read from what it prints, so stdout is captured around the call.
  testing::internal::CaptureStdout();
  service::CheckSmtpStatus();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("✅ SMTP服务检测成功: SMTP服务连接和认证成功"), std::string::npos) << out;
}

TEST_F(SmtpCheckTest, TheMailActionSendsToEachRecipientOnce) {
  SmtpSink sink({.offer_starttls = false}, cert_);
  UseSink(sink);
  service::RuleActor actor{1, 7, "en"};
  testing::internal::CaptureStdout();
  utils::Error err = service::RunRuleAction(
      "SendMail", R"({"recipient":"a@example.test,b@example.test","subject":"Rule","content":"<p>hi</p>"})", actor);
  // Ends the capture before the assertions. A failing ASSERT returns at once, and a capture left
  // open would disturb the next test that starts one.
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.message();
  // The comma-separated recipients share one mail: a single message arrives, addressed to both.
  ASSERT_EQ(sink.mails().size(), 1u);
  EXPECT_EQ(Recipients(sink), (std::vector<std::string>{"a@example.test", "b@example.test"}));
  EXPECT_EQ(Body(sink.mails()[0]), "<p>hi</p>");
}

}  // namespace
}  // namespace morvane::test

namespace morvane::test {
namespace {

TEST_F(StatJobTest, JobRecordsArePagedByTheirFiltersWithTheirUsersAndTimeTexts) {
  // SetUp does not create this table, so the test migrates it itself.
  const std::vector<const orm::RecordMeta*> jobs{&model::MainAutorun::Meta()};
  ASSERT_FALSE(orm::Migrate(*GlobalDB, jobs));
  model::User ann;
  ann.ID = 41;
  ann.Username = "ann";
  ann.Email = "ann@example.test";
  ASSERT_FALSE(GlobalDB->Insert(ann));
  // User names are looked up in the cache, not in the table, so the cache has to be loaded after
  // ann is inserted.
  service::LoadDictUsers();
  for (int i = 1; i <= 3; ++i) {
    model::MainAutorun job;
    job.Name = "job " + std::to_string(i);
    // Job 2 gets the other Enable value. The filter Enable = 1 therefore leaves jobs 1 and 3, and
    // total_count is 2, not 3.
    job.Enable = i == 2 ? 2 : 1;
    job.Schedule = 2;
    job.CreateById = 41;
    job.ModifierId = 99;  // no such user
    ASSERT_FALSE(GlobalDB->Insert(job));
  }
  response::MainAutoruns page;
  ASSERT_FALSE(service::GetMainAutoruns(1, 10, "asc", "name", {.Enable = 1}, page));
  ASSERT_TRUE(page.List);
  ASSERT_EQ(page.List->size(), 2u);
  EXPECT_EQ((*page.List)[0].Name, "job 1");
  EXPECT_EQ((*page.List)[1].Name, "job 3");
  EXPECT_EQ(page.Paging.at("total_count"), 2);
  EXPECT_EQ((*page.List)[0].CreateUser.at("username"), "ann");
  EXPECT_EQ((*page.List)[0].UpdateUser, boost::json::object()) << "a user the cache does not know";
  // A text like "2024-05-01 12:00:00" has 19 characters; the stamp is set at insertion, so just
  // its length is checked.
  EXPECT_EQ((*page.List)[0].CreateTimeText.size(), 19u) << (*page.List)[0].CreateTimeText;

  // A filter that nothing matches gives an empty list; an empty record an empty answer.
  ASSERT_FALSE(service::GetMainAutoruns(1, 10, "", "", {.Schedule = 4}, page));
  // The list must be present even with no match; the check comes first because the next line
  // dereferences it.
  ASSERT_TRUE(page.List);
  EXPECT_TRUE(page.List->empty());
  EXPECT_EQ(service::FormatMainAutorun({}).CreateTimeText, "");
}

}  // namespace
}  // namespace morvane::test
