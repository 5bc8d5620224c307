/*
 * Checks how logged SQL is filtered, formatted and stored, first through the pure helpers for
 * level, duration and exclusion, then against a real database. The fixture opens a handle through
 * OpenDatabase and swaps in a logger that writes to two vectors: lines_ takes the text lines and
 * entries_ the application log entries. Statements run on the handle then reach that logger
 * through its trace, and slow ones are also stored in log_slow_query. Open must run before a test
 * uses h_, because SetUp only creates the database and its options.
 */
#include <gtest/gtest.h>

#include "global/sql_logger.hpp"
#include "orm/migrate.hpp"
#include "records/log_slow_query.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {
namespace {

using global::SqlLogger;
using global::SqlLogLevel;
using namespace std::chrono_literals;

// The app text wins when it is known, whatever the mode: true with "silent" is silent. Case
// matters, so "INFO" is unknown and falls back to the mode, giving info for true and silent for
// false.
TEST(SqlLoggerConfig, LevelFromLogModeAndLogApp) {
  struct Case { bool mode; const char* app; SqlLogLevel want; };
  const Case cases[] = {
      {true, "", SqlLogLevel::kInfo},         {false, "", SqlLogLevel::kSilent},
      {true, "silent", SqlLogLevel::kSilent}, {false, "Error", SqlLogLevel::kError},
      {false, "warn", SqlLogLevel::kWarn},    {false, "App", SqlLogLevel::kInfo},
      {false, "INFO", SqlLogLevel::kSilent},  {true, "INFO", SqlLogLevel::kInfo},
  };
  for (const auto& c : cases) EXPECT_EQ(global::OrmConfig(c.mode, c.app, 0).level, c.want) << c.mode << c.app;
  // A negative number of seconds becomes zero instead of a negative threshold.
  EXPECT_EQ(global::OrmConfig(false, "", -3).slow_threshold, 0ns);
  EXPECT_EQ(global::OrmConfig(false, "", 2).slow_threshold, 2s);
}

// Larger units keep their zero parts, so 60s reads "1m0s", while a fraction drops its trailing
// zeros, so 1500ms reads "1.5s".
TEST(SqlLoggerConfig, DurationTexts) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {1s, "1s"}, {30s, "30s"}, {60s, "1m0s"}, {3600s, "1h0m0s"}, {500ms, "500ms"}, {1500ms, "1.5s"}, {0s, "0s"},
  };
  for (auto [d, want] : cases) EXPECT_EQ(global::DurationText(d), want);
}

// The word create inside a column name or a LIKE pattern must not exclude a statement; leading
// blanks before a real drop table must not hide it.
TEST(SqlLoggerConfig, SlowLogExcludesOnlyTableDdlAndItsOwnInsert) {
  const std::pair<const char*, bool> cases[] = {
      {"select `id`,`created_at` from `widget` where `id` = ?", false},
      {"insert into `widget` (`created_at`) values (?)", false},
      {"update `x` set `name` = ? where `note` like '%create%'", false},
      {"create table if not exists `widget` (`id` int)", true},
      {"  drop table if exists `widget`", true},
      {"insert into `log_slow_query` (`sql`) values (?)", true},
  };
  for (auto [sql, excluded] : cases) EXPECT_EQ(SqlLogger::ExcludedFromSlowLog(sql), excluded) << sql;
}

class SqlLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tdb_.Create("sql_logger"));
    options_ = morvane::test::OrmOptions(tdb_);
  }

  // Opens the handle with a logger whose lines and entries this test keeps.
  void Open(SqlLogLevel level, std::chrono::nanoseconds threshold, bool route_to_app) {
    global::DatabaseRequest r;
    r.options = options_;
    r.logger.level = level;
    r.logger.slow_threshold = threshold;
    r.route_to_app = route_to_app;
    // An entry becomes one string, the level number, the message and then " key=value" for each
    // field, so tests can search it as text.
    r.app = [this](global::AppLevel l, std::string_view msg, const std::vector<global::SqlField>& fields) {
      std::string e = std::to_string(static_cast<int>(l)) + " " + std::string(msg);
      for (const auto& [k, v] : fields) e += " " + k + "=" + v;
      entries_.push_back(e);
    };
    orm::Error err = global::OpenDatabase(r, h_);
    ASSERT_FALSE(err) << err.message();
    // Only the slow-query table: with every statement slow, migrating more tables
    // would store their statements too.
    const orm::RecordMeta* const tables[] = {&model::LogSlowQuery::Meta()};
    ASSERT_FALSE(orm::Migrate(*h_.db, tables));
    // Lines go to this test, not to standard output.
    auto cfg = h_.logger->config();
    // The new logger takes over the configuration that OpenDatabase produced and differs only in
    // where its lines go; Attach then points the handle's trace at it.
    h_.logger = std::make_unique<SqlLogger>(cfg, r.app, route_to_app, [this](const std::string& l) { lines_.push_back(l); });
    h_.logger->Attach(*h_.db);
    // Entries logged while opening and migrating are dropped, so a test counts only its own
    // statements.
    entries_.clear();
  }

  TestDatabase tdb_;
  orm::Options options_;
  // Declared after tdb_ and therefore destroyed before it: the handle is gone by the time the test
  // database is cleaned up.
  global::DatabaseHandle h_;
  std::vector<std::string> lines_, entries_;
};

TEST_F(SqlLog, SlowStatementsAreStoredWithPlaceholdersAndTheirCaller) {
  Open(SqlLogLevel::kSilent, 1ns, false);  // every statement is slow; silent prints nothing
  std::string v;
  // The alias created_at checks that the slow log does not take this for table DDL. This call must
  // stay on one line directly above the __LINE__ reading, since the stored caller line is compared
  // with it.
  ASSERT_FALSE(h_.db->QueryValue("SELECT 'p4ssw0rd-digest' = ?, 1 AS created_at", {"p4ssw0rd-digest"}, v));
  const unsigned line = __LINE__ - 1;
  EXPECT_TRUE(lines_.empty());
  h_.logger.reset();
  h_.db->SetTrace(nullptr);
  // Read through tdb_, which this logger does not trace. One row although every statement counts
  // as slow, so storing the row did not lead to a second one.
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM log_slow_query"), "1");
  // The stored text is in lower case and keeps the literal written in the statement, while the
  // bound argument stays a question mark.
  EXPECT_EQ(tdb_.QueryValue("SELECT `sql` FROM log_slow_query"), "select 'p4ssw0rd-digest' = ?, 1 as created_at");
  EXPECT_EQ(tdb_.QueryValue("SELECT `line` FROM log_slow_query"), std::to_string(line));
  EXPECT_NE(tdb_.QueryValue("SELECT `file` FROM log_slow_query").find("sql_logger_test.cpp"), std::string::npos);
  EXPECT_EQ(tdb_.QueryValue("SELECT `rows` FROM log_slow_query"), "1");
  ASSERT_EQ(entries_.size(), 1u);
  // A result of 0 from rfind with start 0 means the entry begins with this text; the leading 1 is
  // the level number that Open writes.
  EXPECT_EQ(entries_[0].rfind("1 Slow sql :select", 0), 0u) << entries_[0];
  EXPECT_NE(entries_[0].find("SlowThreshold=\"1ns\""), std::string::npos) << entries_[0];
}

// The transaction holds the pool's single connection while its statement is traced. Storing the
// slow statement by waiting for another connection of this pool would hang, because the
// transaction cannot end before the statement returns.
TEST_F(SqlLog, SlowStatementInATransactionHoldingTheLastConnection) {
  Open(SqlLogLevel::kSilent, 1ns, false);
  h_.db->SetPoolLimits(1, 1);
  orm::Error e = h_.db->Transaction([](orm::Session& tx) -> orm::Error {
    std::string v;
    return tx.QueryValue("SELECT 1", {}, v);
  });
  ASSERT_FALSE(e) << e.message();
  std::int64_t n = 0;
  // Filtered by text because at 1 ns other statements on this handle count as slow too, this count
  // among them.
  ASSERT_FALSE(h_.db->QueryNumber("SELECT COUNT(*) FROM log_slow_query WHERE `sql` = ?", {"select 1"}, n));
  EXPECT_EQ(n, 1);
}

// At error level a successful statement prints nothing and a failed one prints one line. That line
// shows the caller, the error, and then on a new line the time, "-" for the unknown row count and
// the SQL with its placeholder, not the bound value.
TEST_F(SqlLog, TraceLinesByLevel) {
  Open(SqlLogLevel::kError, 0ns, false);
  std::string v;
  ASSERT_FALSE(h_.db->QueryValue("SELECT ?", {"secret-token"}, v));
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(h_.db->Exec("SELECT * FROM no_such_table WHERE a = ?", {"secret-token"}));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("sql_logger_test.cpp:"), std::string::npos);
  EXPECT_NE(lines_[0].find("no_such_table' doesn't exist\n["), std::string::npos) << lines_[0];
  EXPECT_NE(lines_[0].find("ms] [rows:-] SELECT * FROM no_such_table WHERE a = ?"), std::string::npos) << lines_[0];
  EXPECT_EQ(lines_[0].find("secret-token"), std::string::npos);
  // A lookup that finds nothing is an error line too.
  model::LogSlowQuery q;
  EXPECT_TRUE(orm::From<model::LogSlowQuery>(*h_.db).Where("id = ?", 5).First(q).IsNotFound());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[1].find("record not found"), std::string::npos);

  // At warn, slow statements get a line with the label; at info every statement.
  *h_.logger = h_.logger->LogMode(SqlLogLevel::kInfo);
  lines_.clear();
  ASSERT_FALSE(h_.db->QueryValue("SELECT 1", {}, v));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("ms] [rows:1] SELECT 1"), std::string::npos) << lines_[0];
  // This logger is attached to no handle and gets a hand-made event, so 2 ms against a threshold
  // of 1 ns is slow without depending on real timing.
  SqlLogger warn(global::SqlLoggerConfig{.slow_threshold = 1ns, .level = SqlLogLevel::kWarn}, nullptr, false,
                 [this](const std::string& l) { lines_.push_back(l); });
  EXPECT_EQ(h_.logger->LogMode(SqlLogLevel::kWarn).config().level, SqlLogLevel::kWarn);
  EXPECT_EQ(h_.logger->config().level, SqlLogLevel::kInfo);  // LogMode made a copy
  lines_.clear();
  warn.Trace(orm::TraceEvent{.sql = "SELECT 2", .elapsed = 2ms, .rows = 1});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(" SLOW SQL >= 1ns\n["), std::string::npos) << lines_[0];
}

// With routing on, both statements become entries and no line is written. The threshold of 0 turns
// slow logging off, which is why two statements give exactly two entries.
TEST_F(SqlLog, RoutedToTheApplicationLoggerWithNamedFields) {
  Open(SqlLogLevel::kInfo, 0ns, true);
  EXPECT_TRUE(h_.db->Exec("SELECT * FROM no_such_table"));
  std::string v;
  ASSERT_FALSE(h_.db->QueryValue("SELECT 1", {}, v));
  EXPECT_TRUE(lines_.empty());
  ASSERT_EQ(entries_.size(), 2u);
  EXPECT_EQ(entries_[0].rfind("0 sql src=", 0), 0u) << entries_[0];
  EXPECT_NE(entries_[0].find(" error=\"Table"), std::string::npos) << entries_[0];
  EXPECT_NE(entries_[0].find(" rows=\"-\" sql=\"SELECT * FROM no_such_table\""), std::string::npos) << entries_[0];
  EXPECT_NE(entries_[1].find(" rows=\"1\" sql=\"SELECT 1\""), std::string::npos) << entries_[1];
}

TEST_F(SqlLog, OpenInInstallModeCreatesTheDatabase) {
  global::DatabaseRequest r;
  r.options = options_;
  r.options.database = tdb_.name() + "_new";
  r.install_mode = true;
  global::DatabaseHandle h;
  orm::Error err = global::OpenDatabase(r, h);
  ASSERT_FALSE(err) << err.message();
  std::string name;
  ASSERT_FALSE(h.db->CurrentDatabase(name));
  EXPECT_EQ(name, r.options.database);
  EXPECT_GE(h.version.major, 5);
  // Releases the handle before its database is dropped. The fixture knows only its own database,
  // so the one with the _new suffix is dropped here by hand.
  h = {};
  tdb_.Execute("DROP DATABASE `" + r.options.database + "`");

  // Outside install mode a missing database is an error, never created.
  r.install_mode = false;
  err = global::OpenDatabase(r, h);
  EXPECT_TRUE(err);
  // The failed open must not have created the database on its way.
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + r.options.database + "'"), "0");
}

}  // namespace
}  // namespace morvane::test
