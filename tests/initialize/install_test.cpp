/*
 * Runs the installer against test databases and checks what it leaves: rows, lock and account
 * files, console text, log lines and the configuration file. The fixture's Run and Do drive the
 * tests, which change the InstallRun in between to replace services, make a step fail or name a
 * configuration. One parameterised test checks a complete seeding per language; the others cover
 * refusals, failures, questions, key writing and seeding again. Several tests build on the state
 * an earlier run left, so the order of their steps matters.
 */
#include "install_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "global/config.hpp"
#include "global/redis.hpp"
#include "initialize/install.hpp"
#include "records/ai.hpp"
#include "records/project_template.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/account/password.hpp"
#include "support/orm_db.hpp"
#include "support/redis.hpp"
#include "utils/digest.hpp"
#include "utils/runtime.hpp"
#include "utils/translate.hpp"

namespace morvane::test {
namespace {

// What a fresh installation holds in each language.
struct Expected {
  const char* lang;
  const char* setting_title;   // title of the setting "title"
  const char* org_name;
  const char* blank_template;
  const char* qa_role;
  const char* account_text;
  // Counts modules for a template that has them. The blank template has none, so four of the five
  // templates count and 5 here means 4 * 5 = 20 rows.
  int modules_per_template;
};

// GoogleTest finds this by argument lookup and shows the language in failure messages instead of
// the bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.lang; }

// Adding the parameter interface here leaves Install itself free of parameters, so the TEST_F
// tests can use it directly.
class FreshInstall : public Install, public ::testing::WithParamInterface<Expected> {};

TEST_P(FreshInstall, SeedsEveryTableOfThisIssueAndLeavesTheLockAndAccountFiles) {
  const Expected& want = GetParam();
  // Keeps a copy of each request, because the checks on it come after the run has ended.
  std::vector<std::pair<std::uint64_t, model::ProjectAddStruct>> created;
  InstallRun run = Run(want.lang);
  run.services.CreateAndInit = [&](std::uint64_t user, const model::ProjectAddStruct& req, model::Project& out) {
    created.emplace_back(user, req);
    out.ID = 1;
    return std::string();
  };
  // Indexed by user id: the seeded users have ids 1 to 4, so five slots are enough and slot 0
  // stays unused.
  int dashboards_for[5] = {};
  run.services.InitUserDashboard = [&](std::uint64_t user) { ++dashboards_for[user]; };
  Result r = Do(run);
  ASSERT_EQ(r.status, 0) << r.out << ::testing::PrintToString(errors_);
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);

  // The files: an empty lock, the account line readable by the owner only.
  EXPECT_TRUE(Exists(Lock()));
  EXPECT_EQ(ReadFile(Lock()), "");
  EXPECT_EQ(ReadFile(Account()), std::string(want.account_text) + "\n");
  EXPECT_EQ(Mode(Account()), 0600u);
  EXPECT_NE(r.out.find("[" + std::string(want.lang) + "]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(want.account_text), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Mysql] --> Successfully initialized data!"), std::string::npos);

  // Exact row counts, so a change to the seed data has to be matched here. ai_model stays empty
  // although the providers offer models, because those names are kept as JSON in the provider's
  // own models column.
  const std::pair<const char*, int> counts[] = {
      {"main_setting", 58},
      {"user", 4},
      {"ai_provider", 7},
      {"ai_model", 0},
      {"org", 1},
      {"project_template_display_category", 4},
      {"project_template", 5},
      {"project_tpl_module", 4 * want.modules_per_template},
      {"project_tpl_label", 24},
      {"project_tpl_category_label", 16},
      {"project_tpl_filter", 4},
      {"project_tpl_role", 28},
      {"project_tpl_role_relation", 156},
  };
  for (const auto& [table, n] : counts) EXPECT_EQ(Count(table), n) << table;

  // Accounts with their fixed ids; only the administrator's password is known.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', username, ':', avatar_type, ':', status, ':', is_system) "
              "ORDER BY id) FROM user"),
            "1:administrator:text:1:1,2:api:icon:1:1,3:anonymous:icon:1:1,4:system:text:1:1");
  EXPECT_EQ(Q("SELECT email FROM user WHERE id = 4"), "system@morvane.local");
  // The id is generated, so only its shape can be checked: 32 lowercase hexadecimal digits.
  EXPECT_TRUE(std::regex_match(Q("SELECT openid FROM user WHERE id = 2"), std::regex("[0-9a-f]{32}")));
  // CheckPassword is given the MD5 form of the password, not the plain text. The same input must
  // fail for user 4, which shows that the administrator's password was not reused for the system
  // account.
  EXPECT_TRUE(service::CheckPassword(utils::MD5V("barnlike"), Q("SELECT password FROM user WHERE id = 1")).match);
  EXPECT_FALSE(service::CheckPassword(utils::MD5V("barnlike"), Q("SELECT password FROM user WHERE id = 4")).match);
  // Each stubbed dashboard call was counted per user: one for the administrator and one for the
  // system account. The sum being 0 rules out calls for users 2 and 3.
  EXPECT_EQ(dashboards_for[1], 1);
  EXPECT_EQ(dashboards_for[4], 1);
  EXPECT_EQ(dashboards_for[2] + dashboards_for[3], 0);
  EXPECT_EQ(Q("SELECT display_name FROM user WHERE id = 1"), utils::Translate2("AdminDisplayName", want.lang));

  // Settings: translated titles, the install language, generated keys, hidden rows.
  EXPECT_EQ(Q("SELECT title FROM main_setting WHERE `key` = 'title'"), want.setting_title);
  // The value follows the language of the run, while the default stays zh_cn in both, so the
  // English run expects "en|zh_cn".
  EXPECT_EQ(Q("SELECT CONCAT(value, '|', default_value) FROM main_setting WHERE `key` = 'language'"),
            std::string(want.lang) + "|zh_cn");
  EXPECT_EQ(Q("SELECT value FROM main_setting WHERE `key` = 'version'"), "4.0.14");
  // Both values are generated at install time, so the pattern fixes their length and alphabet
  // rather than their content.
  EXPECT_TRUE(std::regex_match(Q("SELECT value FROM main_setting WHERE `key` = 'app_key'"), std::regex("[a-z]{32}")));
  EXPECT_TRUE(
      std::regex_match(Q("SELECT value FROM main_setting WHERE `key` = 'app_secret'"), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(`key` ORDER BY id) FROM main_setting WHERE hidden = 1"),
            "title,company_logo,language,upload_oss_id,document_oss_id");
  // The five rows named above have hidden = 1. With 58 settings the other 53 must all have hidden
  // = 2, which leaves no row with a third value.
  EXPECT_EQ(Count("main_setting") - 5, std::stoi(Q("SELECT COUNT(*) FROM main_setting WHERE hidden = 2")));
  // These option labels are expected in English for both languages, unlike the titles and
  // descriptions.
  EXPECT_EQ(Q("SELECT form_optional_value FROM main_setting WHERE `key` = 'enable_api'"), R"({"1":"Enable","2":"Disable"})");
  EXPECT_EQ(Q("SELECT form_optional_value FROM main_setting WHERE `key` = 'upload_oss_id'"), "[]");
  // LENGTH counts bytes. It notices a lost or added extension without repeating the long list
  // here.
  EXPECT_EQ(Q("SELECT LENGTH(value) FROM main_setting WHERE `key` = 'allow_upload_attachment_ext'"), "217");
  EXPECT_EQ(Q("SELECT LENGTH(value) FROM main_setting WHERE `key` = 'allow_upload_media_ext'"), "104");
  // The expected text comes from the same language files the installer reads, so this checks that
  // the right entry was stored, not its wording.
  EXPECT_EQ(Q("SELECT description FROM main_setting WHERE `key` = 'ai_max_tokens'"),
            utils::Translate2("SettingAiMaxTokensDesc", want.lang));
  EXPECT_EQ(Q("SELECT value FROM main_setting WHERE `key` = 'ai_text_system_tip'"),
            utils::Translate2("Ai.TextSystemPrompt", want.lang));

  // Providers 1 to 7 in order; Jimeng alone needs a secret key and has no models.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', protocol, ':', secret_key_required) ORDER BY id) FROM ai_provider"),
            "1:openai:0,2:openai:0,3:openai:0,4:openai:0,5:openai:0,6:ollama:0,7:jimeng:1");
  EXPECT_EQ(Q("SELECT models FROM ai_provider WHERE id = 7"), "[]");
  EXPECT_EQ(Q("SELECT models FROM ai_provider WHERE id = 3"),
            R"(["gpt-4.1","GPT-4o","o4-min","o3","o1","gpt-3.5-turbo-instruct"])");
  EXPECT_EQ(Q("SELECT name FROM ai_provider WHERE id = 1"), utils::Translate2("Ai.DeepSeek", want.lang));

  // Organisation and display categories.
  EXPECT_EQ(Q("SELECT CONCAT(path, '|', name, '|', create_by, '|', scope) FROM org"),
            std::string("default|") + want.org_name + "|1|3");
  // Weights start at 0 while ids start at 1, and each category belongs to user 1, the
  // administrator.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', order_weight, ':', user_id) ORDER BY order_weight) "
              "FROM project_template_display_category"),
            "1:0:1,2:1:1,3:2:1,4:3:1");

  // Templates: the blank one has only issues; template 1 has everything.
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', issue_type_json, '|', subsystem_json) FROM project_template WHERE id = 2"),
            std::string(want.blank_template) + R"(|["task"]|["Issues"])");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_module WHERE project_tpl_id = 2"), "0");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_role WHERE project_tpl_id = 2"), "0");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM project_tpl_module WHERE project_tpl_id = 1"),
            "0,1,2,3,4");
  // The highest weight is listed first, so this pins the order of the filters as well as their
  // keys.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(`key` ORDER BY order_weight DESC) FROM project_tpl_filter WHERE project_tpl_id = 1"),
            "AssignMy,MyUnFinish,MyFollowing,MyAssist");
  // Searches for one fragment of the stored JSON, so the other conditions may change without
  // breaking this line.
  EXPECT_EQ(Q("SELECT conditions FROM project_tpl_filter WHERE `key` = 'MyUnFinish'").find(R"("logic":"and")") !=
                std::string::npos,
            true);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_filter WHERE project_tpl_id <> 1"), "0");
  // DISTINCT folds the rows into one value, so a single colour means that all category labels of
  // template 4 share it. Template 1 has four different ones, checked next in weight order.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(DISTINCT color) FROM project_tpl_category_label WHERE project_tpl_id = 4"),
            "#0033CC");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(color ORDER BY order_weight) FROM project_tpl_category_label WHERE project_tpl_id = 1"),
            "#0033CC,#CCCC00,#660000,#9900FF");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_category_label WHERE font_color = '' OR font_color <> color"), "0")
      << "projects made from a template take their categories' colour from font_color";
  // The first category's members are the design, documentation and maintenance labels of the same template.
  EXPECT_EQ(Q("SELECT label_id_json FROM project_tpl_category_label WHERE project_tpl_id = 3 AND order_weight = 0"),
            "[" + Q("SELECT GROUP_CONCAT(id ORDER BY order_weight) FROM project_tpl_label WHERE project_tpl_id = 3 "
                    "AND order_weight IN (2, 3, 4)") +
                "]");
  // The role is looked up by its translated name, so a wrong name in this language gives 0 instead
  // of 8 relation rows.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_role_relation rr JOIN project_tpl_role r ON r.id = rr.role_id "
              "WHERE r.project_tpl_id = 1 AND r.name = '" + std::string(want.qa_role) + "'"),
            "8");

  // The default project through project creation, with the administrator as creator and leader.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].first, 1u);
  const model::ProjectAddStruct& req = created[0].second;
  // The id is read back from the table, so the check holds whatever id the organisation received.
  EXPECT_EQ(req.OrgID, std::stoull(Q("SELECT id FROM org WHERE path = 'default'")));
  EXPECT_EQ(req.TplID, 1u);
  EXPECT_EQ(req.Key, "default");
  EXPECT_EQ(req.URL, "default");
  EXPECT_EQ(req.LeaderID, 1u);
  EXPECT_EQ(req.Name, utils::Translate2("Project.DefaultProjectName", want.lang));
  EXPECT_EQ(req.Description, req.Name);
  EXPECT_EQ(req.DetailEditorType, "wysiwyg");
  EXPECT_EQ(req.AvatarType, "text");
}

// The last argument makes the language the end of the test name. GoogleTest accepts only letters,
// digits and underscores there, which "zh_cn" meets and a form with a hyphen would not.
INSTANTIATE_TEST_SUITE_P(
    Languages, FreshInstall,
    ::testing::Values(
        Expected{"en", "Site name", "Default organisation", "Blank project", "Tester",
                 "Administrator account created. User name: administrator  Password: barnlike  Keep these details safe.",
                 5},
        Expected{"zh_cn", "站点名称", "默认组织", "空白项目", "测试人员",
                 "管理员账号已创建。用户名：administrator  密码：barnlike  请妥善保管。", 5}),
    [](const auto& info) { return std::string(info.param.lang); });

TEST_F(Install, ASecondRunIsRefusedAndSaysHowToStartOver) {
  ASSERT_EQ(Do(Run("en")).status, 0);
  // Taken after the successful run and compared after both refusals, to show that a refused run
  // adds no settings.
  const int settings = Count("main_setting");

  Result again = Do(Run("en"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find(utils::Translate2("Install.InstallLockFileExists", "en")), std::string::npos) << again.out;
  // The detail is empty here, so the stored entry ends with the separator.
  EXPECT_NE(std::find(warnings_.begin(), warnings_.end(), "The install.lock file already exists|"), warnings_.end());
  EXPECT_EQ(Count("main_setting"), settings);

  // Without the lock the tables refuse it, and the answer says what to do.
  std::filesystem::remove(Lock());
  Result third = Do(Run("en"));
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.out.find(utils::Translate2("Install.DatabaseAlreadyExistsTip", "en")), std::string::npos);
  // The advice must name the database in use, so that the reader does not empty another one.
  EXPECT_NE(third.out.find("drop every table of the database `" + tdb_.name() + "`"), std::string::npos) << third.out;
  // A refused run must not put back the lock file that was removed above.
  EXPECT_FALSE(Exists(Lock()));
  EXPECT_EQ(Count("main_setting"), settings);
}

TEST_F(Install, AFailingStepEndsWithStatusOneAndNoLockFile) {
  InstallRun run = Run("en");
  // The organisation table refuses every write, as a read-only table would.
  run.before_seeding = [this] {
    // A trigger needs its table. The database is empty until the run creates the tables, so this
    // has to happen in the hook between table creation and seeding, not before Do.
    ASSERT_EQ(tdb_.Execute("CREATE TRIGGER org_read_only BEFORE INSERT ON org FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'org is read-only'"),
              "");
  };
  Result r = Do(run);
  EXPECT_EQ(r.status, 1);
  // Pins the number, the total and the name of the step, so adding or moving a seeding step
  // changes this text.
  EXPECT_NE(r.out.find("Install failed at seeding step 4 of 14 (initDataDefaultOrg): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("org is read-only"), std::string::npos);
  EXPECT_NE(r.out.find("No install.lock was written. To start over, drop every table"), std::string::npos);
  EXPECT_EQ(r.out.find("Password"), std::string::npos) << "no account is shown for a failed install";
  EXPECT_FALSE(Exists(Lock()));
  // The account file is missing even though the user rows exist by now: the credentials are handed
  // out only once the install has succeeded.
  EXPECT_FALSE(Exists(Account()));
  // Matches the start of the entry; the part after "|" carries the error detail and is left open.
  EXPECT_NE(std::find_if(errors_.begin(), errors_.end(),
                         [](const std::string& e) { return e.rfind("InitDbData default org failed|", 0) == 0; }),
            errors_.end());
  // The steps after it did not run.
  EXPECT_EQ(Count("project_template_display_category"), 0);
  // Rows from the steps before the failure stay, as nothing is rolled back. This is why the
  // message asks to drop every table.
  EXPECT_EQ(Count("user"), 4);

  // No lock file exists at this point, so it is the tables left by the failed run that cause this
  // refusal.
  Result again = Do(Run("en"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("To start over, drop every table"), std::string::npos) << again.out;
}

TEST_F(Install, ChecksComeBeforeAnyChange) {
  // A missing language file is found before the lock file is looked at.
  std::ofstream(Lock()).close();
  // "../lang/en" would lead back to a real language file if it were simply joined to the language
  // folder, so it shows that names with path parts are refused. An empty name is refused as well.
  for (const char* lang : {"xx", "../lang/en", ""}) {
    Result r = Do(Run(lang));
    EXPECT_EQ(r.status, 1) << lang;
    // Compared whole, so any word about the lock file, which does exist here, would fail the test.
    EXPECT_EQ(r.out, "[" + std::string(lang) + "]\nThe language file does not exist\n");
  }
  // The lock file over an empty database: refused, the database untouched.
  Result locked = Do(Run("en"));
  EXPECT_EQ(locked.status, 1);
  std::vector<std::string> tables;
  // A failed listing could leave the list empty too, so the error is ruled out before the list is
  // trusted.
  ASSERT_FALSE(db_->TableNames(tables));
  EXPECT_TRUE(tables.empty());
  // With the lock gone, the runs below get as far as the question.
  std::filesystem::remove(Lock());

  // The confirmation: other words end silently, unreadable answers say so.
  struct Answer {
    const char* input;
    // A readable answer other than a confirmation is a choice and ends with 0; an answer that
    // cannot be read is a failure and ends with 1.
    int status;
    const char* shows;  // after the question; "" for nothing
  } answers[] = {
      {"n\n", 0, ""},
      {"no\n", 0, ""},
      {"x\n", 0, ""},
      {"\n", 1, "unexpected newline"},
      {"y y\n", 1, "expected newline"},
      {"", 1, "EOF"},
  };
  const std::string question = utils::Translate2("Install.EnterTip", "en") + "\n";
  for (const Answer& a : answers) {
    Result r = Do(Run("en", false), a.input);
    EXPECT_EQ(r.status, a.status) << a.input;
    // Only the text after the question is compared, so whatever is printed before it does not
    // matter.
    size_t at = r.out.find(question);
    // Fatal, because with npos the substr below would start at a meaningless position.
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string after = r.out.substr(at + question.size());
    // An empty string starts with its terminating zero, so this is false for the cases that expect
    // silence.
    if (*a.shows) {
      EXPECT_EQ(after, utils::Translate2("Install.ScanlnConfirmFailed", "en") + a.shows + "\n") << a.input;
    } else {
      EXPECT_EQ(after, "") << a.input;
    }
    EXPECT_EQ(r.out.find("[Mysql]"), std::string::npos);
  }
  // None of the answers may have created a table; the confirming run below also needs the database
  // to be empty still.
  ASSERT_FALSE(db_->TableNames(tables));
  EXPECT_TRUE(tables.empty());

  // The question is asked twice, then a confirming answer installs.
  Result yes = Do(Run("en", false), "  YES \n");
  // The input was "  YES " with blanks and capitals, so neither surrounding spaces nor case keep
  // it from counting as a confirmation.
  EXPECT_EQ(yes.status, 0) << yes.out;
  const std::string confirm = utils::Translate2("Install.ReinstallConfirm", "en");
  EXPECT_NE(yes.out.find(confirm + "\n" + confirm + "\n"), std::string::npos);
  EXPECT_TRUE(Exists(Lock()));
}

TEST_F(Install, ProductionModeDrawsTheAdministratorAndTheCharacterSetQuestionStillComes) {
  // Outside "dev" the password set by the fixture is not used; name and password are drawn at
  // random, as the lengths checked below show.
  GlobalConfig.System.Env = "prod";
  // Puts the database on another character set before the run, since the question appears only
  // when it is not utf8mb4.
  ASSERT_EQ(tdb_.Execute("ALTER DATABASE `" + tdb_.name() + "` CHARACTER SET latin1 COLLATE latin1_swedish_ci"), "");
  // A connection takes the database's character set when it opens.
  std::string error;
  // Has to come before Run, which copies the raw pointer held by db_; a run built earlier would
  // point at the closed connection.
  db_ = OpenOrmDb(tdb_, error);
  ASSERT_TRUE(db_) << error;
  // The single input line answers the character set question. As yes is set, the install question
  // does not use it up.
  Result r = Do(Run("en"), "1\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // -y covers only the install question.
  EXPECT_NE(r.out.find("Your current database character set is not utf8mb4, please select:"), std::string::npos);
  EXPECT_NE(r.out.find("[Mysql] --> Modify the database character set to utf8mb4 ok"), std::string::npos);
  EXPECT_NE(r.out.find("The database character set is:  {latin1} "), std::string::npos) << r.out;
  // Asks the server itself, because the console message alone would not prove that the change took
  // effect.
  EXPECT_EQ(Q("SELECT default_character_set_name FROM information_schema.schemata WHERE schema_name = DATABASE()"),
            "utf8mb4");

  std::smatch m;
  const std::string account = ReadFile(Account());
  // Group 1 is the name and group 2 the password. The matches refer to the characters of account,
  // which therefore has to live as long as m is used.
  ASSERT_TRUE(std::regex_search(account, m, std::regex("User name: ([a-z]+)  Password: ([a-z]+) ")));
  EXPECT_EQ(m[1].length(), 12);
  EXPECT_EQ(m[2].length(), 24);
  EXPECT_EQ(Q("SELECT username FROM user WHERE id = 1"), m[1].str());
  EXPECT_EQ(Q("SELECT email FROM user WHERE id = 1"), m[1].str() + "@morvane.local");
  // Ties the account file to the table: the password written there is the one stored for user 1.
  EXPECT_TRUE(service::CheckPassword(utils::MD5V(m[2].str()), Q("SELECT password FROM user WHERE id = 1")).match);
  // The drawn password is meant for the administrator, so it must not turn up in any info line of
  // the log.
  for (const std::string& line : infos_) EXPECT_EQ(line.find(m[2].str()), std::string::npos) << line;
}

TEST_F(Install, TheCacheIsEmptiedAndTheKeysAreWrittenIntoTheConfiguration) {
  TestRedis redis;
  ASSERT_TRUE(redis.Acquire());
  // Uses the same server and database number as the test's own connection, so the installer
  // empties exactly the place where the stale key is set.
  RedisClient client(redis.addr(), "", redis.db());
  redis.Command("SET", "stale", "1");

  const std::string config = (work_ / "config.yaml").string();
  {
    // The inner block closes the stream, so the file is complete on disk before its mode is
    // changed and the installer reads it.
    std::ofstream out(config);
    // Covers both ways of writing a key: signing_key is present but empty and gets filled in
    // place, while encrypt_key is absent and has to be added to its section.
    out << "# Morvane\nsystem:\n  port: 8888 # the port\n  env: dev\njwt:\n  signing_key: \"\"\n  expires_time: 604800\n";
  }
  ::chmod(config.c_str(), 0640);
  InstallRun run = Run("en");
  run.redis = &client;
  run.config_path = config;
  ASSERT_EQ(Do(run).status, 0);
  EXPECT_EQ(redis.Command("EXISTS", "stale"), "0");

  const std::string text = ReadFile(config);
  std::smatch jwt, key;
  ASSERT_TRUE(std::regex_search(text, jwt, std::regex("\n  signing_key: \"([A-Z]{64})\"\n"))) << text;
  // The pattern wants the added key directly below "system:", ahead of port.
  ASSERT_TRUE(std::regex_search(text, key, std::regex("\nsystem:\n  encrypt_key: \"([A-Z]{64})\"\n"))) << text;
  // Two separate draws; one value used for both purposes would fail here.
  EXPECT_NE(jwt[1], key[1]);
  // The running process must hold the same keys as the file, or it would work with other keys than
  // the next start reads.
  EXPECT_EQ(GlobalConfig.JWT.SigningKey, jwt[1].str());
  EXPECT_EQ(GlobalConfig.System.EncryptKey, key[1].str());
  EXPECT_NE(text.find("# Morvane\n"), std::string::npos);
  EXPECT_NE(text.find("  port: 8888 # the port\n"), std::string::npos);
  EXPECT_NE(text.find("  expires_time: 604800\n"), std::string::npos);
  // The mode was set before the run; rewriting the file must not replace it with the default for
  // new files.
  EXPECT_EQ(Mode(config), 0640u);
}

TEST_F(Install, AConfigurationThatCannotTakeTheKeysStopsBeforeTheDatabaseChanges) {
  // SetEmptyConfigKeys refuses the "ini" extension, and the fixture has cleared both keys, so the
  // run has keys to write and nowhere to put them.
  const std::string config = (work_ / "config.ini").string();
  std::ofstream(config) << "[system]\n";
  InstallRun run = Run("en");
  run.config_path = config;
  Result r = Do(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Install failed at writing the generated keys into the configuration"), std::string::npos);
  // This failure comes before the tables are created, so the message differs from that of a failed
  // seeding step, and the empty table list below confirms it.
  EXPECT_NE(r.out.find("The database was not changed."), std::string::npos) << r.out;
  std::vector<std::string> tables;
  ASSERT_FALSE(db_->TableNames(tables));
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(Exists(Lock()));
  // The refused file keeps its content byte for byte.
  EXPECT_EQ(ReadFile(config), "[system]\n");
}

TEST_F(Install, SeedingAgainAddsOnlyWhatIsMissing) {
  ASSERT_EQ(Do(Run("en")).status, 0);
  // Generated at random, so an unchanged value later proves that the existing row was kept and not
  // written again.
  const std::string app_key = Q("SELECT value FROM main_setting WHERE `key` = 'app_key'");
  // The two deletions have opposite outcomes: the missing setting comes back, while the labels of
  // an existing template stay gone.
  ASSERT_EQ(tdb_.Execute("DELETE FROM main_setting WHERE `key` = 'company'"), "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM project_tpl_label WHERE project_tpl_id = 3"), "");
  const char* tables[] = {"user", "ai_provider", "org", "project_template_display_category", "project_template",
                          "project_tpl_module", "project_tpl_role", "project_tpl_role_relation", "project_tpl_filter"};
  // Counted after the deletions. The label table is not in the list because it has its own check
  // at the end.
  std::map<std::string, int> before;
  for (const char* t : tables) before[t] = Count(t);

  // RunInstall would refuse here because of the lock file and the tables, so the seeding is called
  // directly with the connection, output and log it needs.
  initialize::_mysql m;
  std::ostringstream out;
  m.db = db_.get();
  m.out = &out;
  // Run is called just for its log hooks; the InstallRun it builds is never executed.
  m.log = Run("en").log;
  EXPECT_FALSE(m.InitData("en").has_value());
  for (const char* t : tables) EXPECT_EQ(Count(t), before[t]) << t;
  // 58 rows less the deleted one makes 57, so 58 means that exactly one was added and none
  // doubled.
  EXPECT_EQ(Count("main_setting"), 58);
  EXPECT_EQ(Q("SELECT value FROM main_setting WHERE `key` = 'app_key'"), app_key);
  // An existing template is never touched, even with parts missing.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_label WHERE project_tpl_id = 3"), "0");
}

}  // namespace
}  // namespace morvane::test
