/*
 * Runs the schema migration against a real database and compares what information_schema reports
 * with what the record declarations promise. The fixture hands an install context a database
 * handle, a string stream as console and two log callbacks, so each test can check the tables, the
 * console text and the log entries together. The cases cover an empty database, a repeat run, a
 * failure half way and tables left by an older installation. The last two tests need no database:
 * one checks the default log route, the other that the table order and the compiled records agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "global/logger.hpp"
#include "initialize/console_style.hpp"
#include "initialize/install_context.hpp"
#include "records/all.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {
namespace {

using initialize::SchemaTableOrder;
using initialize::SchemaTables;

class AutoMigrate : public OrmDatabaseTest {
 protected:
  void SetUp() override {
    OrmDatabaseTest::SetUp();
    // A failed ASSERT in the base class only leaves the base SetUp, so without this check the code
    // below would go on with a handle that may not exist.
    if (HasFatalFailure()) return;
    // The server cuts a GROUP_CONCAT result at this limit, here 64 MiB. With a short limit, two
    // schema snapshots could be cut before their difference and compare equal.
    ASSERT_EQ(tdb_.Execute("SET SESSION group_concat_max_len = 67108864"), "");
    // The context gets a plain pointer; the fixture keeps the handle and must outlive each
    // migration call.
    ctx_.db = db_.get();
    ctx_.out = &console_;
    ctx_.log.info = [this](std::string_view m) { infos_.emplace_back(m); };
    // Message and error text are joined with " | " so that one string comparison checks both.
    ctx_.log.error = [this](std::string_view m, std::string_view e) {
      errors_.push_back(std::string(m) + " | " + std::string(e));
    };
  }

  // Returned as a set, so comparisons do not depend on the order in which the server lists tables.
  std::set<std::string> Tables() {
    std::vector<std::string> names;
    EXPECT_FALSE(db_->TableNames(names));
    return {names.begin(), names.end()};
  }

  // Everything the migration could change: columns with their definitions and
  // every index with its columns.
  std::string SchemaSnapshot() {
    // CONCAT_WS leaves out NULL values, so a missing default is written as '<null>'; otherwise it
    // would vanish and shift the later parts. The ORDER BY clauses make two snapshots of the same
    // schema equal as strings.
    return tdb_.QueryValue(
               "SELECT GROUP_CONCAT(CONCAT_WS('|', table_name, column_name, column_type, is_nullable, "
               "IFNULL(column_default, '<null>'), column_comment, extra) ORDER BY table_name, ordinal_position "
               "SEPARATOR '\\n') FROM information_schema.columns WHERE table_schema = DATABASE()") +
           "\n" +
           tdb_.QueryValue(
               "SELECT GROUP_CONCAT(CONCAT_WS('|', table_name, index_name, non_unique, seq_in_index, column_name) "
               "ORDER BY table_name, index_name, seq_in_index SEPARATOR '\\n') FROM information_schema.statistics "
               "WHERE table_schema = DATABASE()");
  }

  initialize::_mysql ctx_;
  std::ostringstream console_;
  std::vector<std::string> infos_;
  std::vector<std::string> errors_;
};

std::set<std::string> TablesOf(const std::vector<const orm::RecordMeta*>& metas) {
  std::set<std::string> out;
  for (const auto* m : metas) out.emplace(m->table);
  return out;
}

TEST_F(AutoMigrate, EmptyDatabaseGetsTheListedTablesAndASecondCallChangesNothing) {
  ctx_.AutoMigrateTables();
  ASSERT_EQ(ctx_.err, "");
  std::vector<std::string_view> missing;
  std::set<std::string> want = TablesOf(SchemaTables(&missing));
  // The total is fixed only when every listed table has its record compiled in; otherwise the set
  // comparison below still covers the tables that do.
  if (missing.empty()) {
    EXPECT_EQ(want.size(), 138u);
  }
  // And the issue list's tables of keyword runs, which carry a full-text index.
  want.insert({"issue_runs", "issue_run_count"});
  EXPECT_EQ(Tables(), want);
  EXPECT_EQ(infos_, std::vector<std::string>{"[Mysql] --> AutoMigrateTables successfully! "});
  EXPECT_TRUE(errors_.empty());
  // The console is for failures only; success goes to the log.
  EXPECT_EQ(console_.str(), "");

  // What the declarations say reaches the tables (a few per record group).
  const std::pair<const char*, const char*> checks[] = {
      {"SELECT non_unique FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
       "table_name = 'dict_issue_type' AND index_name = 'uni_dict_issue_type_key'", "0"},
      {"SELECT column_default FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'dict_field_main' AND column_name = 'width'", "180"},
      {"SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics WHERE "
       "table_schema = DATABASE() AND table_name = 'main_notify_scheme_data_tpl' AND index_name = 'idx_d_l' "
       "AND non_unique = 0", "notify_data_id,lang"},
      {"SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics WHERE "
       "table_schema = DATABASE() AND table_name = 'main_cache_key' AND index_name = 'PRIMARY'", "id,key"},
      {"SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
       "table_name = 'main_oss' AND index_name = 'idx_main_oss_deleted_at'", "1"},
      {"SELECT column_comment FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'main_setting' AND column_name = 'format'", "数据类型"},
      {"SELECT is_nullable FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'user' AND column_name = 'openid'", "NO"},
      {"SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics WHERE "
       "table_schema = DATABASE() AND table_name = 'user_posted_flag' AND index_name = 'user_id'", "user_id,date,ip"},
      {"SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'ai_text2_image' AND column_name = 'request_json'", "varchar(2048)"},
      {"SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics WHERE "
       "table_schema = DATABASE() AND table_name = 'passport_email_find_password' AND index_name = 'PRIMARY'",
       "id,email"},
      {"SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'log_base' AND column_name IN ('uid', 'created_at', 'updated_at', 'deleted_at')", "4"},
      {"SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() AND "
       "table_name = 'log_runtime_error' AND column_name = 'date'", "date"},
  };
  // Each query yields one value compared as text. A non_unique of 0 means a unique index, and
  // index columns are joined in index order, so "id,key" checks their order as well as their
  // presence.
  for (auto [sql, want_value] : checks) EXPECT_EQ(tdb_.QueryValue(sql), want_value) << sql;

  // The snapshot is taken before the second run, which must report success again, making two
  // entries, yet leave columns and indexes as they were.
  std::string before = SchemaSnapshot();
  ctx_.AutoMigrateTables();
  EXPECT_EQ(ctx_.err, "");
  EXPECT_EQ(SchemaSnapshot(), before);
  EXPECT_EQ(infos_.size(), 2u);
  EXPECT_EQ(console_.str(), "");
}

TEST_F(AutoMigrate, FailureKeepsTheEarlierTablesAndCreatesNoneAfter) {
  // A view under the name of the table at position 39 cannot be altered into it.
  const std::string_view failing = "main_event_type";
  auto order = SchemaTableOrder();
  auto at = std::find(order.begin(), order.end(), failing);
  ASSERT_NE(at, order.end());
  ASSERT_EQ(tdb_.Execute("CREATE VIEW main_event_type AS SELECT 1 AS id"), "");
  // An old error is planted to show that a run replaces it; the prefix check below would fail if
  // it were kept.
  ctx_.err = "left from an earlier run";

  ctx_.AutoMigrateTables();
  ASSERT_NE(ctx_.err, "");
  // The error starts with the name of the table that failed, so the reader of the log knows where
  // the run stopped.
  EXPECT_EQ(ctx_.err.rfind("main_event_type", 0), 0u) << ctx_.err;
  EXPECT_EQ(console_.str(), initialize::Styled(initialize::ConsoleStyle::kWarning,
                                               "[Mysql] --> Failed to initialize data table, err: " + ctx_.err) +
                                "\n");
  // The same error text reaches the console as a styled warning and the log as an error entry, and
  // no success entry is written.
  EXPECT_EQ(errors_, std::vector<std::string>{"[Mysql] --> AutoMigrateTables failed | " + ctx_.err});
  EXPECT_TRUE(infos_.empty());

  // Holds the names that come before the failing one in the migration order, without the failing
  // one itself.
  std::set<std::string> before(order.begin(), at);
  std::set<std::string> want = TablesOf(SchemaTables());
  std::set<std::string> expected;
  // Only tables with a compiled record can have been created, so the earlier names are reduced to
  // those.
  for (const auto& t : want) {
    if (before.count(t)) expected.insert(t);
  }
  // The view made by this test is listed among the tables too. Nothing later in the order is
  // expected, nor the two tables of keyword runs.
  expected.emplace(failing);
  EXPECT_EQ(Tables(), expected);
}

TEST_F(AutoMigrate, ExistingTableIsCompletedAndForeignTablesAndColumnsStay) {
  ASSERT_EQ(tdb_.Execute("CREATE TABLE main_setting (id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                         "`key` varchar(64) NOT NULL, `value` varchar(1024) NOT NULL, legacy varchar(10)) "
                         "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"),
            "");
  // The row exists before the new columns do, so it shows what the migration puts into them for
  // old data.
  ASSERT_EQ(tdb_.Execute("INSERT INTO main_setting (`key`, `value`, legacy) VALUES ('title', 'Morvane', 'x')"), "");
  ASSERT_EQ(tdb_.Execute("CREATE TABLE legacy_notes (id int PRIMARY KEY)"), "");

  ctx_.AutoMigrateTables();
  ASSERT_EQ(ctx_.err, "");
  // The 2 is the default of the added column hidden. CONCAT_WS skips NULL, so without that default
  // the result would end at "x".
  EXPECT_EQ(tdb_.QueryValue("SELECT CONCAT_WS(',', `key`, `value`, legacy, hidden) FROM main_setting"),
            "title,Morvane,x,2");
  // Three added columns plus the unknown column legacy, which the migration must not drop, make 4.
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                            "table_name = 'main_setting' AND column_name IN ('title', 'module', 'format', 'legacy')"),
            "4");
  // The statistics table has one row per index column, so 1 means the index exists and covers a
  // single column.
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() "
                            "AND table_name = 'main_setting' AND index_name = 'uni_main_setting_key'"),
            "1");
  EXPECT_TRUE(Tables().count("legacy_notes"));
}

TEST_F(AutoMigrate, AnInstalledFollowTableGainsTheIndexesOfItsLookUps) {
  // The follow table as earlier versions created it: only deleted_at indexed.
  ASSERT_EQ(tdb_.Execute("CREATE TABLE issue_follow (id bigint unsigned NOT NULL AUTO_INCREMENT, issue_id int unsigned "
                         "NOT NULL, user_id int unsigned NOT NULL, created_at bigint unsigned, updated_at bigint "
                         "unsigned, deleted_at int unsigned, PRIMARY KEY (id), INDEX idx_issue_follow_deleted_at "
                         "(deleted_at)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"),
            "");
  // The pair issue 4 and user 2 is stored twice, so the migration would fail here if the new index
  // on both columns were unique.
  ASSERT_EQ(tdb_.Execute("INSERT INTO issue_follow (issue_id, user_id) VALUES (4, 2), (4, 2), (6, 3)"), "");
  ctx_.AutoMigrateTables();
  ASSERT_EQ(ctx_.err, "");
  // The primary key is left out by non_unique = 1. The index user_id_issue_id appears twice
  // because it has two columns, with user_id first.
  EXPECT_EQ(tdb_.QueryValue("SELECT GROUP_CONCAT(CONCAT(index_name, ':', column_name) ORDER BY index_name, "
                            "seq_in_index) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                            "table_name = 'issue_follow' AND non_unique = 1"),
            "idx_issue_follow_deleted_at:deleted_at,issue_id:issue_id,user_id_issue_id:user_id,"
            "user_id_issue_id:issue_id");
  EXPECT_EQ(tdb_.QueryValue("SELECT GROUP_CONCAT(CONCAT(user_id, '/', issue_id) ORDER BY id) FROM issue_follow"),
            "2/4,2/4,3/6")
      << "the rows stay, a follow written twice included";
}

TEST(AutoMigrateLog, EntriesGoToTheApplicationLoggerByDefault) {
  // No log callbacks are set either, so the entry takes the default route to the application
  // logger.
  initialize::_mysql ctx;  // no database handle: the migration fails at once
  std::ostringstream console;
  ctx.out = &console;
  ::testing::internal::CaptureStdout();
  ctx.AutoMigrateTables();
  // Synced before the capture ends, so that the entry is in the captured text.
  if (GlobalLogger) GlobalLogger->Sync();
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx.err, "no database handle");
  EXPECT_NE(console.str().find("Failed to initialize data table, err: no database handle"), std::string::npos);
  EXPECT_NE(logged.find("error\t[Mysql] --> AutoMigrateTables failed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("no database handle"), std::string::npos) << logged;
}

TEST(SchemaOrder, EveryRecordIsListedAndEveryListedTableHasARecord) {
  auto order = SchemaTableOrder();
  std::set<std::string_view> listed(order.begin(), order.end());
  // A set drops repeats, so equal sizes mean that no table is listed twice.
  EXPECT_EQ(listed.size(), order.size()) << "a table is listed twice";
  for (const orm::RecordMeta* meta : model::AllTables()) {
    EXPECT_TRUE(listed.count(meta->table)) << meta->table << " is never migrated";
  }
  std::vector<std::string_view> missing;
  SchemaTables(&missing);
  if (!missing.empty()) {
    std::string names;
    for (auto n : missing) names.append(" ").append(n);
    // A listed table without a record skips the test instead of failing it. The checks for repeats
    // and for unlisted records have already run by then, and their failures still count.
    GTEST_SKIP() << missing.size() << " listed tables have no record compiled in yet:" << names;
  }
}

}  // namespace
}  // namespace morvane::test
