// The statement time limit of reads that match a regular expression: a
// pattern that backtracks is stopped at the limit with an error that says so,
// while reads without one run as long as they take.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixture.hpp"

namespace morvane::test {
namespace {

using Clock = std::chrono::steady_clock;

class RegexpTimeLimit : public OrmTest {
 protected:
  void SetUp() override {
    migrate_ = false;
    OrmTest::SetUp();
    // Each of these texts costs the pattern below its whole backtracking
    // budget (a good part of a second) before it gives up on the row.
    ASSERT_FALSE(db().Exec("CREATE TABLE texts (id INT PRIMARY KEY AUTO_INCREMENT, body TEXT)"));
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(db().Exec("INSERT INTO texts (body) VALUES (CONCAT(REPEAT('a', 40), 'X'))"));
  }

  // How a read went: its error text ("" on success) and how long it took.
  struct Outcome {
    std::string error;
    std::chrono::milliseconds took{0};
  };
  Outcome Read(const std::string& sql, std::vector<orm::Value> args = {}) {
    const auto start = Clock::now();
    std::int64_t n = 0;
    orm::Error e = db().QueryNumber(sql, std::move(args), n);
    return {e ? e.message() : "", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  }
};

TEST_F(RegexpTimeLimit, ReadsOfAPatternStopAtTheLimitOthersRunToTheirEnd) {
  db().SetRegexpTimeLimit(std::chrono::milliseconds(200));
  const std::string backtracking = "^(a|a)*$";
  struct Row {
    const char* what;
    std::string sql;
    std::vector<orm::Value> args;
    bool stopped;
  };
  const std::vector<Row> rows = {
      {"REGEXP", "SELECT COUNT(*) FROM texts WHERE body REGEXP ?", {backtracking}, true},
      {"regexp in lower case, in a sub-condition", "select count(*) from texts where (id > 0 and body regexp ?)",
       {backtracking}, true},
      {"RLIKE", "SELECT COUNT(*) FROM texts WHERE body RLIKE ?", {backtracking}, true},
      {"a read without a pattern", "SELECT COUNT(*) FROM texts WHERE SLEEP(0.1) = 0", {}, false},
      {"a column whose name holds the word", "SELECT COUNT(*) FROM texts WHERE SLEEP(0.1) = 0 AND 'regexp_x' <> ''",
       {}, false},
  };
  for (const Row& row : rows) {
    Outcome out = Read(row.sql, row.args);
    if (row.stopped) {
      EXPECT_NE(out.error.find("time limit of 200 ms"), std::string::npos) << row.what << ": " << out.error;
      // The database looks at the limit between rows, so a loaded machine
      // may overrun it by a row's budget or two; never by the whole read.
      EXPECT_LT(out.took.count(), 5000) << row.what;
    } else {
      EXPECT_EQ(out.error, "") << row.what;
      EXPECT_GE(out.took.count(), 500) << row.what << ": no limit cut it short";
    }
  }

  // The same read again (its statement kept) is stopped again, and without a
  // limit it runs to its end.
  EXPECT_NE(Read(rows[0].sql, rows[0].args).error, "");
  db().SetRegexpTimeLimit(std::chrono::milliseconds(0));
  Outcome unlimited = Read(rows[0].sql, rows[0].args);
  EXPECT_EQ(unlimited.error, "");
  EXPECT_GT(unlimited.took.count(), 200);

  // A pattern read first kept without a limit, and a read without one kept
  // while the limit is on, are each held to what the limit says when run again.
  db().SetRegexpTimeLimit(std::chrono::milliseconds(200));
  Outcome limited_again = Read(rows[0].sql, rows[0].args);
  EXPECT_NE(limited_again.error.find("time limit of 200 ms"), std::string::npos) << limited_again.error;
  EXPECT_LT(limited_again.took.count(), 5000);
  EXPECT_EQ(Read(rows[3].sql, rows[3].args).error, "");
}

}  // namespace
}  // namespace morvane::test
