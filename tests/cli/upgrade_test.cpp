// The version upgrade over a seeded database: the settings rows it adds, the
// stored version and the configuration file it rewrites.
#include "upgrade/upgrade.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dao/issue_list_index.hpp"
#include "dao/setting.hpp"
#include "global/database.hpp"
#include "global/redis.hpp"
#include "records/issue.hpp"
#include "initialize/install_fixture.hpp"
#include "utils/translate.hpp"

namespace morvane::test {
namespace {

using upgrade::UpdateVersionInContent;
using upgrade::UpgradeRun;

TEST(UpdateVersionInContent, RewritesOnlyTheQuotedSystemVersion) {
  struct Case {
    const char* content;
    const char* expected;
  } cases[] = {
      {"system:\n  version: \"4.0.14\"\n", "system:\n  version: \"4.0.17\"\n"},
      {"system:\n  version: '1.0'\n", "system:\n  version: '4.0.17'\n"},
      {"system:\n  version:\"\"\n", "system:\n  version:\"4.0.17\"\n"},
      {"system:\n  version: 4.0\n", "system:\n  version: 4.0\n"},                     // unquoted stays
      {"system:\n  version: \"1.0'\n", "system:\n  version: \"1.0'\n"},               // quotes of two kinds
      {"system:\n  version: 'it''s'\n", "system:\n  version: 'it''s'\n"},             // an escaped quote
      {"system:\r\n  version: \"1\" # ours\r\n", "system:\r\n  version: \"4.0.17\" # ours\r\n"},
      {"system:\n  version: \"1\"", "system:\n  version: \"4.0.17\""},                 // no final newline
      {"system:\n  app_version: \"1\"\n", "system:\n  app_version: \"1\"\n"},         // a key ending in version
      {"mysql:\n  version: \"8.0\"\n", "mysql:\n  version: \"8.0\"\n"},               // another section's key
      {"system:\n  domain: x\n  sub:\n    version: \"1\"\n", "system:\n  domain: x\n  sub:\n    version: \"1\"\n"},
      {"systems:\n  version: \"1\"\n", "systems:\n  version: \"1\"\n"},
      {"version: \"1\"\n", "version: \"1\"\n"},
      {"# system:\n  version: \"1\"\n", "# system:\n  version: \"1\"\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateVersionInContent(c.content, "4.0.17"), c.expected) << c.content;

  const std::string file =
      "# Morvane\nsystem:\n  domain: 127.0.0.1\n\n  # the data version\n  version: \"4.0.14\"\n  env: prod\n"
      "mysql:\n  path: 127.0.0.1:3306\n  version: \"8.0\"\nmcp:\n  port: 8081\n";
  std::string want = file;
  want.replace(want.find("4.0.14"), 6, "4.0.17");
  EXPECT_EQ(UpdateVersionInContent(file, "4.0.17"), want);
}

// A seeded installation in English with the database as GlobalDB and a
// configuration file of mode 0600 in the work folder.
class VersionUpgrade : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    if (HasFatalFailure()) return;
    Fresh("en");
    if (HasFatalFailure()) return;
    std::string error;
    GlobalDB = OpenOrmDb(tdb_, error);
    ASSERT_TRUE(GlobalDB) << error;
    GlobalRedis.reset();
    config_ = (work_ / "config.yaml").string();
    WriteConfig(kConfig);
    ASSERT_EQ(::chmod(config_.c_str(), 0600), 0);
  }
  void TearDown() override {
    GlobalRedis.reset();
    GlobalDB.reset();
    Install::TearDown();
  }

  void WriteConfig(const std::string& text) { std::ofstream(config_, std::ios::binary) << text; }

  // Runs the upgrade; the text it printed.
  std::string Upgrade() {
    std::ostringstream out, err;
    UpgradeRun run{config_, &out, &err};
    EXPECT_TRUE(upgrade::Upgrade(run)) << err.str();
    return out.str();
  }

  std::string Setting(const std::string& key, const std::string& column = "value") {
    return Q("SELECT `" + column + "` FROM main_setting WHERE `key` = '" + key + "'");
  }
  void Delete(const std::string& keys) { ASSERT_EQ(tdb_.Execute("DELETE FROM main_setting WHERE `key` IN (" + keys + ")"), ""); }

  // Nothing but the configuration file is left in the work folder: no temporary file.
  std::vector<std::string> WorkFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_))
      if (e.is_regular_file() && e.path().filename() != "install.lock") names.push_back(e.path().filename().string());
    return names;
  }

  static constexpr const char* kConfig =
      "system:\n  domain: 127.0.0.1\n  version: \"4.0.14\"\n  app_version: \"7\"\nmysql:\n  version: \"8.0\"\n";
  std::string config_;
};

TEST_F(VersionUpgrade, ANewInstallationIsStampedAndItsConfigurationRewrittenOnce) {
  ASSERT_EQ(Setting("version"), "4.0.14");
  const int rows = Count("main_setting");

  EXPECT_EQ(Plain(Upgrade()), "Version updated: 4.0.17\nVersion updated: 4.0.17\n") << "one line per step";
  EXPECT_EQ(Count("main_setting"), rows) << "a new installation holds every key already";
  EXPECT_EQ(Setting("version"), "4.0.17");
  EXPECT_EQ(Setting("ai_max_length"), "0") << "existing rows keep their values";
  EXPECT_EQ(ReadFile(config_),
            "system:\n  domain: 127.0.0.1\n  version: \"4.0.17\"\n  app_version: \"7\"\nmysql:\n  version: \"8.0\"\n");
  EXPECT_EQ(Mode(config_), 0600u) << "the file keeps its mode";
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"config.yaml"});

  // At 4.0.17 a later start does nothing, also when rows are missing.
  WriteConfig(kConfig);
  Delete("'ai_chroma_url'");
  EXPECT_EQ(Upgrade(), "");
  EXPECT_EQ(Count("main_setting"), rows - 1);
  EXPECT_EQ(ReadFile(config_), kConfig);
}

// An installation from before the issue list's indexes: the upgrade adds the
// indexes, the tables of the counts and keyword runs and their triggers, whatever
// the stored version, the background work builds them from the issues there, and
// a later start changes no schema.
TEST_F(VersionUpgrade, AnInstallationWithoutTheListIndexesGetsThem) {
  const char* indexes[] = {"project_type_key", "project_assignee_id", "project_sprint_id", "project_module_id",
                           "project_start_date_time", "project_due_date_time", "project_plan_start_date_time",
                           "project_plan_due_date_time"};
  for (const char* t : {"issue_list_insert", "issue_list_update", "issue_list_delete"})
    ASSERT_EQ(tdb_.Execute(std::string("DROP TRIGGER `") + t + "`"), "") << "a new installation has them";
  for (const char* t : {"issue_tally", "issue_tally_change", "issue_runs", "issue_run_count", "issue_gram_change",
                        "issue_list_state"})
    ASSERT_EQ(tdb_.Execute(std::string("DROP TABLE `") + t + "`"), "");
  for (const char* ix : indexes) ASSERT_EQ(tdb_.Execute(std::string("ALTER TABLE issue DROP INDEX `") + ix + "`"), "");
  struct Row {
    std::int64_t project;
    const char *summary, *no, *status, *type;
    std::vector<std::uint64_t> labels;
  };
  for (const Row& r : {Row{7, "Crash on login", "A-1", "todo", "bug", {1, 2}}, Row{7, "Slow page", "A-2", "done", "task", {2}},
                       Row{8, "Crash again", "B-1", "todo", "bug", {}}}) {
    model::Issue issue;
    issue.ProjectId = r.project;
    issue.Summary = r.summary;
    issue.NO = r.no;
    issue.StatusKey = r.status;
    issue.TypeKey = r.type;
    issue.LabelIdArr = model::JsonUintArr(r.labels);
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  ASSERT_EQ(tdb_.Execute("UPDATE issue SET label_id_arr = '[\\\"x\\\"]' WHERE `no` = 'B-1'"), "");
  auto present = [&](const char* ix) {
    return Q(std::string("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                         "table_name = 'issue' AND index_name = '") + ix + "'");
  };
  ASSERT_EQ(present("project_sprint_id"), "0");

  Upgrade();
  // The start leaves the counts and runs to the server's background work.
  while (dao::IssueListIndexStep()) {
  }
  for (const char* ix : indexes) EXPECT_NE(present(ix), "0") << ix;
  EXPECT_EQ(Q("SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND "
              "event_object_table = 'issue'"),
            "3");
  // The counts as the issues give them: projects, statuses, labels and the list that is no list of ids.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(project_id, ':', facet, ':', text_key, ':', num_key, '=', n) ORDER BY "
              "project_id, facet, text_key, num_key SEPARATOR ' ') FROM issue_tally WHERE facet IN (0, 1, 7, 8)"),
            "7:0::0=2 7:1:done:0=1 7:1:todo:0=1 7:7::1=1 7:7::2=2 8:0::0=1 8:1:todo:0=1 8:8::0=1");
  // The run "ras" (of "Crash"), as the weights of its characters in the summary's collation.
  const std::string ras = Q("SELECT HEX(WEIGHT_STRING(SUBSTRING(summary, 2, 3))) FROM issue WHERE `no` = 'A-1'");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(issue_id ORDER BY issue_id) FROM issue_runs WHERE MATCH (runs) AGAINST ('+" + ras +
              "' IN BOOLEAN MODE)"),
            Q("SELECT GROUP_CONCAT(id ORDER BY id) FROM issue WHERE summary LIKE '%ras%'"));
  EXPECT_EQ(Q("SELECT n FROM issue_run_count WHERE run = '" + ras + "'"), "2");

  // Later writes move the counts through the triggers; a second start rebuilds nothing.
  ASSERT_EQ(tdb_.Execute("UPDATE issue SET status_key = 'done' WHERE `no` = 'A-1'"), "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM issue WHERE `no` = 'A-2'"), "");
  dao::IssueListIndexBuild again;
  ASSERT_FALSE(dao::EnsureIssueListIndex(*GlobalDB, &again, false));
  EXPECT_FALSE(again.built);
  EXPECT_TRUE(again.applied.empty());
  while (dao::IssueListIndexStep()) {
  }
  EXPECT_EQ(Q("SELECT COUNT(*) FROM issue_tally_change"), "0");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(facet, ':', text_key, ':', num_key, '=', n) ORDER BY facet, text_key, "
              "num_key SEPARATOR ' ') FROM issue_tally WHERE project_id = 7 AND facet IN (0, 1, 7)"),
            "0::0=1 1:done:0=1 7::1=1 7::2=1");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM issue_runs WHERE issue_id NOT IN (SELECT id FROM issue)"), "0");
}

// Template categories seeded before they got their colour where projects read
// it get it from "color"; a colour that is set stays.
TEST_F(VersionUpgrade, TemplateCategoriesSeededWithoutTheirColourGetIt) {
  ASSERT_EQ(tdb_.Execute("UPDATE project_tpl_category_label SET font_color = ''"), "");
  ASSERT_EQ(tdb_.Execute("UPDATE project_tpl_category_label SET font_color = '#123456' WHERE order_weight = 0"), "");
  Upgrade();
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_category_label WHERE font_color = ''"), "0");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_tpl_category_label WHERE order_weight > 0 AND font_color <> color"), "0");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(DISTINCT font_color) FROM project_tpl_category_label WHERE order_weight = 0"),
            "#123456");
}

TEST_F(VersionUpgrade, OlderStatesGetTheMissingRowsWithTheirValues) {
  // An installation from before the version row and the assistant settings,
  // read through the settings cache.
  TestRedis redis;
  ASSERT_TRUE(redis.Acquire());
  GlobalRedis = std::make_shared<RedisClient>(redis.addr(), "", redis.db());
  const std::string keys =
      "'company_size','version','ai_text_model_id','ai_text2pic_model_id','ai_max_tokens','ai_max_length',"
      "'ai_temperature','ai_allow_submit_data','ai_text_system_tip','ai_allow_function_call','ai_chroma_url',"
      "'ai_enable_mcp_server','ai_mcp_auth_token'";
  Delete(keys);
  const int rows = Count("main_setting");
  dao::SettingMap cached;
  ASSERT_FALSE(dao::GetMainSettingDao().Gets(cached));
  ASSERT_EQ(cached.count("version"), 0u);

  EXPECT_EQ(Plain(Upgrade()), "Version updated: 4.0.17\nVersion updated: 4.0.17\n");
  EXPECT_EQ(Count("main_setting"), rows + 13);
  struct Row {
    const char* key;
    const char* module;
    const char* value;
    const char* default_value;
    const char* format;
    const char* input_type;
    const char* optional;
    const char* title_key;
    const char* description_key;
  } want[] = {
      {"company_size", "info", "", "", "string", "text", "", "SettingFieldCompanySize", ""},
      {"version", "info", "4.0.17", "1.0", "string", "text", "", "SettingFieldVersion", ""},
      {"ai_text_model_id", "ai", "0", "1", "int", "number", "", "SettingAiTextModel", "SettingAiTextModelDesc"},
      {"ai_max_length", "ai", "20000", "20000", "int", "number", "", "SettingAiMaxLength", "SettingAiMaxLengthDesc"},
      {"ai_temperature", "ai", "1.0", "1.0", "float", "number", "", "SettingAiTemperature", "SettingAiTemperatureDesc"},
      {"ai_allow_function_call", "ai", "1", "1", "int", "switch", R"({"1":"Enable","2":"Disable"})",
       "SettingAiAllowFunctionCall", "SettingAiAllowFunctionCallDesc"},
      {"ai_chroma_url", "ai", "http://127.0.0.1:8000", "", "string", "text", "", "SettingAiChromaUrl",
       "SettingAiChromaUrlDesc"},
      {"ai_enable_mcp_server", "ai", "0", "0", "int", "switch", R"({"1":"Enable","2":"Disable"})",
       "SettingAiEnableMcpServer", "SettingAiEnableMcpServerDesc"},
      {"ai_mcp_auth_token", "ai", "", "", "string", "text", "", "SettingAiMcpAuthToken", "SettingAiMcpAuthTokenDesc"},
  };
  for (const Row& r : want) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(Setting(r.key, "module"), r.module);
    EXPECT_EQ(Setting(r.key), r.value);
    EXPECT_EQ(Setting(r.key, "default_value"), r.default_value);
    EXPECT_EQ(Setting(r.key, "format"), r.format);
    EXPECT_EQ(Setting(r.key, "form_input_type"), r.input_type);
    EXPECT_EQ(Setting(r.key, "form_optional_value"), r.optional);
    EXPECT_EQ(Setting(r.key, "title"), utils::Translate2(r.title_key, "en"));
    EXPECT_FALSE(Setting(r.key, "title").empty());
    EXPECT_EQ(Setting(r.key, "description"), *r.description_key ? utils::Translate2(r.description_key, "en") : "");
    EXPECT_EQ(Setting(r.key, "hidden"), "2");
    EXPECT_EQ(Setting(r.key, "order_weight"), "0");
    EXPECT_NE(Setting(r.key, "created_at"), "0");
  }
  EXPECT_EQ(Setting("ai_text_system_tip"), utils::Translate2("Ai.TextSystemPrompt", "en"));
  EXPECT_FALSE(Setting("ai_text_system_tip").empty());
  std::string version;
  ASSERT_FALSE(dao::GetMainSettingDao().GetValue("version", version));
  EXPECT_EQ(version, "4.0.17") << "the cached settings were dropped";
  ASSERT_FALSE(dao::GetMainSettingDao().Gets(cached));
  EXPECT_EQ(cached.count("ai_mcp_auth_token"), 1u) << "rows of the last step reach the cache too";

  // A second run adds nothing.
  EXPECT_EQ(Upgrade(), "");
  EXPECT_EQ(Count("main_setting"), rows + 13);

  // "4.0.15" runs the second step alone; a value with a blank after it matches nothing.
  ASSERT_EQ(tdb_.Execute("UPDATE main_setting SET `value` = '4.0.15' WHERE `key` = 'version'"), "");
  Delete("'company_size','ai_mcp_auth_token'");
  GlobalRedis->Command({"FLUSHDB"});
  EXPECT_EQ(Plain(Upgrade()), "Version updated: 4.0.17\n");
  EXPECT_EQ(Setting("version"), "4.0.17");
  EXPECT_EQ(Setting("ai_mcp_auth_token", "key"), "ai_mcp_auth_token");
  EXPECT_EQ(Setting("company_size", "key"), "");
  ASSERT_EQ(tdb_.Execute("UPDATE main_setting SET `value` = '4.0.15 ' WHERE `key` = 'version'"), "");
  GlobalRedis->Command({"FLUSHDB"});
  Delete("'ai_mcp_auth_token'");
  EXPECT_EQ(Upgrade(), "");
  EXPECT_EQ(Setting("ai_mcp_auth_token", "key"), "");
  EXPECT_EQ(Setting("version"), "4.0.15 ");
}

TEST_F(VersionUpgrade, AnUnreadableConfigurationIsLeftAloneAndAnUnwritableOneFails) {
  // Missing file: the rows and the stamp still come, nothing is written or printed.
  const std::string missing = (work_ / "none.yaml").string();
  std::ostringstream out, err;
  EXPECT_TRUE(upgrade::Upgrade({missing, &out, &err}));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(Exists(missing));
  EXPECT_EQ(Setting("version"), "4.0.17");

  // A file whose temporary neighbour cannot be made (its name would be too
  // long): the upgrade fails, says why, and the file stays as it was.
  const std::string long_name = (work_ / (std::string(250, 'c') + ".yaml")).string();
  std::ofstream(long_name, std::ios::binary) << kConfig;
  std::ostringstream out2, err2;
  EXPECT_FALSE(upgrade::UpgradeTo4016({long_name, &out2, &err2}));
  EXPECT_NE(err2.str().find("failed: File name too long"), std::string::npos) << err2.str();
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(ReadFile(long_name), kConfig);
}

}  // namespace
}  // namespace morvane::test
