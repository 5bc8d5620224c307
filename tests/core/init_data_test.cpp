/*
 * Runs the start-up loading against a seeded database and a test Redis, then checks that what it
 * installed answers from its caches. One test seeds settings, a user and a project rule with a
 * trigger, calls InitServerData and queries the service, event and utils modules; rows written
 * afterwards must stay unseen until their part is reloaded. The other calls InitDefaultI18n alone
 * on a temporary program folder and reads the captured log. Both change process-wide state, which
 * has to be put back before another test runs.
 */
#include "core/init_data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../service/cache_fixture.hpp"
#include "event/event.hpp"
#include "global/redis.hpp"
#include "records/report_workflow.hpp"
#include "service/activity/activity_dict.hpp"
#include "support/redis.hpp"
#include "utils/datetime.hpp"
#include "utils/runtime.hpp"
#include "utils/temp_dir.hpp"
#include "utils/translate.hpp"

namespace morvane::core {
namespace {

class InitDataTest : public test::CacheDbTest {
 protected:
  // InitServerData leaves a rule reader, an activity dictionary and a time zone in places that
  // outlive the fixture, so they are taken out here before the base class tears down its part.
  void TearDown() override {
    event::SetRuleRowsReader(nullptr);
    service::SetActivityDict(nullptr);
    utils::InitTimeZone("");
    GlobalRedis.reset();
    ::unsetenv("Morvane-Debug");
    test::CacheDbTest::TearDown();
  }
};

TEST_F(InitDataTest, LoadsEveryCacheInOrderAndInstallsThem) {
  test::TestRedis redis;
  ASSERT_TRUE(redis.Acquire());
  GlobalRedis = std::make_shared<RedisClient>(redis.addr(), "", redis.db());
  model::MainSetting zone;
  zone.Key = "date_timezone";
  zone.Value = "Asia/Tokyo";
  Put(zone);
  model::MainSetting format;
  format.Key = "datetime_format";
  format.Value = "Ymd";
  Put(format);
  model::User ada = PutUser("ada");
  model::Project p;
  p.Name = "Apollo";
  p.Key = "APO";
  p = Put(p);
  model::ProjectRule rule;
  rule.ProjectID = p.ID;
  rule.Name = "rule";
  rule = Put(rule);
  model::ProjectRuleTrigger trigger;
  trigger.ProjectID = p.ID;
  trigger.RuleID = rule.ID;
  trigger.Enable = 1;
  trigger.TriggerEvents = "IssueAdd,IssueUpdate";
  Put(trigger);

  // With Morvane-Debug "true" in test mode the read cache is kept.
  redis.Command("SET", "stale", "1");
  ::setenv("Morvane-Debug", "true", 1);
  // Called twice with only the variable changed between the calls: the "stale" key survives the
  // first load and is gone after the second.
  InitServerData();
  EXPECT_EQ(redis.Command("GET", "stale"), "1");
  ::unsetenv("Morvane-Debug");
  InitServerData();
  EXPECT_EQ(redis.Command("GET", "stale"), "") << "the read cache's database is emptied";

  EXPECT_EQ(service::Setting("datetime_format"), "Ymd");
  EXPECT_EQ(utils::ParseZoneName(), "Asia/Tokyo");
  ASSERT_TRUE(service::DictLookup<&response::DictMap::Users>(ada.ID));
  EXPECT_TRUE(service::FindProjectDict(p.ID)) << "every project's entry is built";

  // The installed sources answer from the caches: a trigger written after the
  // load (past the data-access objects, so with the read cache off) is not
  // seen until its part is reloaded.
  GlobalRedis.reset();
  // The loaded trigger lists "IssueAdd,IssueUpdate", so the first event matches one of its names
  // and IssueDelete matches none.
  EXPECT_TRUE(event::CheckEventIsDispatch(p.ID, "IssueAdd"));
  EXPECT_FALSE(event::CheckEventIsDispatch(p.ID, "IssueDelete"));
  trigger.ID = 0;
  trigger.TriggerEvents = "IssueDelete";
  Put(trigger);
  EXPECT_FALSE(event::CheckEventIsDispatch(p.ID, "IssueDelete"));
  service::LoadDictProjectTriggers(p.ID);
  EXPECT_TRUE(event::CheckEventIsDispatch(p.ID, "IssueDelete"));

  response::UserFormatted user;
  // Bob is stored after the load, so the dictionary knows Ada but not him until "users" is
  // reloaded.
  model::User bob = PutUser("bob");
  EXPECT_TRUE(service::GetActivityDict()->User(ada.ID, user));
  EXPECT_FALSE(service::GetActivityDict()->User(bob.ID, user));
  service::GetActivityDict()->Reload("users");
  EXPECT_TRUE(service::GetActivityDict()->User(bob.ID, user));
}

// The start-up names each language file that it loads by its path as this
// system writes it, and the files' texts are then served from the cache.
TEST_F(InitDataTest, NamesEachLanguageFileByItsPath) {
  test::TempDir program;
  program.Write("resource/lang/en.toml", "Ok = \"Fine\"\n");
  program.Write("resource/lang/en/mail_tpl/issue_add.html", "not a language file");
  utils::SetProgramDirProvider([root = program.path() + "/"] { return root; });
  utils::ResetTranslationCache();
  std::shared_ptr<AppLogger> saved = GlobalLogger;
  ::testing::internal::CaptureStdout();
  // The logger is made after the capture has begun so that its lines land in the captured text,
  // and Sync comes before that text is read so that none is still pending.
  GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());
  InitDefaultI18n();
  GlobalLogger->Sync();
  const std::string log = ::testing::internal::GetCapturedStdout();
  GlobalLogger = saved;
  // The file changes on disk after the load; an answer of "Fine" rather than "Changed" shows that
  // the text came from the cache.
  program.Write("resource/lang/en.toml", "Ok = \"Changed\"\n");
  EXPECT_EQ(utils::Translate2("Ok", "en"), "Fine");
  // Both resets are needed: without them later tests would look in the temporary folder, or get
  // "Fine" from the cache.
  utils::SetProgramDirProvider(nullptr);
  utils::ResetTranslationCache();
  EXPECT_NE(log.find("loading language file " + program.path() + "/resource/lang/en.toml"), std::string::npos) << log;
  EXPECT_EQ(log.find('\\'), std::string::npos) << log;
  EXPECT_EQ(log.find("mail_tpl"), std::string::npos) << log;
}

}  // namespace
}  // namespace morvane::core
