// The issue table view with the kept counts and keyword runs answers byte for
// byte what it answers without them, for every kind of filter, on the read
// fixture with some awkward rows added, before and after writes that the
// triggers follow.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dao/issue_list_index.hpp"
#include "dao/near_cache.hpp"
#include "global/database.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_table.hpp"
#include "service/issue_read_fixture.hpp"

namespace morvane::service {
namespace {

class IssueListIndexTest : public test::IssueReadTest {
 protected:
  void SetUp() override {
    IssueReadTest::SetUp();
    if (HasFatalFailure()) return;
    // Values that compare equal under the collation, a label list that is no
    // list of ids (JSON null), and texts of other scripts.
    auto odd = [&](const char* summary, const char* no, const char* status, const char* labels) {
      model::Issue s;
      s.ProjectId = static_cast<std::int64_t>(p1.ID);
      s.Summary = summary;
      s.NO = no;
      s.StatusKey = status;
      s.TypeKey = "task";
      s.AssigneeId = static_cast<std::int64_t>(ada.ID);
      s.CreatedAt = 1700000100;
      issues.push_back(Put(s));
      if (labels) Sql("UPDATE issue SET label_id_arr = '" + std::string(labels) + "' WHERE id = " +
                      std::to_string(issues.back().ID));
    };
    odd("Café crème ALPHA", "P1-28", "TODO", nullptr);
    odd("Naïve façade", "P1-29", "todo ", "[]");
    odd("Überweisung prüfen", "P1-30", "doing", "null");
    odd("日本語のテキスト", "P1-31", "done", nullptr);
    odd("Launch \U0001F680 now ", "P1-32", "done", nullptr);
    Sql("UPDATE issue SET priority_key = NULL WHERE id = " + std::to_string(issues.back().ID));
    only_green = Named<model::ProjectCategoryLabel>(p1.ID, "green only", 3);
    only_green.LabelIdArr = model::JsonUintArr({green.ID});
    ASSERT_FALSE(GlobalDB->Save(only_green));
    ASSERT_FALSE(dao::EnsureIssueListIndex(*GlobalDB, &build_));
    EXPECT_TRUE(build_.built);
  }
  void TearDown() override {
    dao::SetIssueListIndexUse(true);
    dao::SetIssueRunsPurgeAfter(dao::kRunsPurgeAfter);
    IssueReadTest::TearDown();
  }
  void Sql(const std::string& sql) { ASSERT_FALSE(GlobalDB->Exec(sql)) << sql; }
  std::string Count(const std::string& table) {
    std::string n;
    EXPECT_FALSE(GlobalDB->QueryValue("SELECT COUNT(*) FROM " + table, {}, n));
    return n;
  }

  struct Case {
    std::string name;
    std::string key_word;
    std::uint64_t category = 0;
    std::string filters;  // JSON, empty for none
    std::string order_by, sort;
    std::uint64_t page = 1, size = 10;
    std::uint64_t project = 0;  // 0: project one
  };

  // The answer as JSON, with the kept counts and runs in use or not.
  std::string Answer(const Case& c, bool use) {
    dao::SetIssueListIndexUse(use);
    dao::ForgetIssueListIndexCheck();
    dao::NearDropAll();
    IssueQuery q = GetIssueQuery(Caller(ada, c.project == 0 ? p1.ID : c.project));
    q.QueryObj.KeyWord = c.key_word;
    q.QueryObj.CategoryID = c.category;
    if (!c.filters.empty()) {
      std::vector<model::IssueCondition> tree;
      EXPECT_FALSE(orm::json::Decode(c.filters, tree)) << c.filters;
      q.QueryObj.FiltersJson = tree;
    }
    q.QueryObj.OrderBy = c.order_by;
    q.QueryObj.Sort = c.sort;
    q.QueryObj.Page = c.page;
    q.QueryObj.PageSize = c.size;
    response::TableViewIssues out;
    std::vector<std::string> statements;
    GlobalDB->SetTrace([&](const orm::TraceEvent& e) { statements.emplace_back(e.sql); });
    Error e = q.GetsByTableViewFilter(out);
    GlobalDB->SetTrace(nullptr);
    if (use) {
      for (const std::string& sql : statements) {
        tally_ |= sql.find("FROM `issue_tally`") != std::string::npos;
        runs_ |= sql.find("FROM `issue_runs`") != std::string::npos;
      }
    }
    if (e) return "error: " + e.key() + " " + e.text() + " " + e.message();
    return orm::json::Encode(out);
  }

  static std::string Leaf(const std::string& name, const std::string& op, const std::string& value,
                          const std::string& logic = "and") {
    return R"({"logic":")" + logic + R"(","name":")" + name + R"(","operator":")" + op + R"(","value":")" + value +
           R"(","group":[]})";
  }

  std::vector<Case> Cases() {
    const std::string sprint = std::to_string(sprint1.ID), user = std::to_string(ada.ID);
    return {
        {"whole project"},
        {"whole project, page 2 by weight", "", 0, "", "weight", "asc", 2},
        {"whole project, page beyond the end", "", 0, "", "", "", 9},
        {"status =", "", 0, "[" + Leaf("status_key", "=", "todo") + "]"},
        {"status = in another case", "", 0, "[" + Leaf("status_key", "=", "TODO") + "]"},
        {"status in", "", 0, "[" + Leaf("status_key", "in", "doing, done") + "]"},
        {"status macro", "", 0, "[" + Leaf("status_key", "in", "@MyUnFinish@") + "]"},
        {"status !=", "", 0, "[" + Leaf("status_key", "!=", "done") + "]"},
        {"status like", "", 0, "[" + Leaf("status_key", "like", "todo") + "]"},
        {"type", "", 0, "[" + Leaf("type_key", "=", "bug") + "]", "", "", 2},
        {"priority, none set", "", 0, "[" + Leaf("priority_key", "=", "normal") + "]"},
        {"assignee", "", 0, "[" + Leaf("assignee_id", "=", user) + "]"},
        {"assignee macro", "", 0, "[" + Leaf("assignee_id", "=", "@AssignMy@") + "]"},
        {"assignee as text", "", 0, "[" + Leaf("assignee_id", "=", user + "abc") + "]"},
        {"sprint", "", 0, "[" + Leaf("sprint_id", "=", sprint) + "]"},
        {"sprint none", "", 0, "[" + Leaf("sprint_id", "in", "0") + "]"},
        {"module", "", 0, "[" + Leaf("module_id", "in", std::to_string(module1.ID) + "," + std::to_string(module2.ID)) + "]"},
        {"two conditions", "", 0, "[" + Leaf("status_key", "=", "todo") + "," + Leaf("type_key", "=", "bug") + "]"},
        {"a or b", "", 0, "[" + Leaf("status_key", "=", "todo") + "," + Leaf("type_key", "=", "bug", "or") + "]"},
        {"dates", "", 0, "[" + Leaf("created_at", ">=", "1700000010") + "]"},
        {"due dates, a range", "", 0,
         "[" + Leaf("due_date_time", ">=", "2020-01-01 00:00:00") + "," + Leaf("due_date_time", "<=", "2030-01-01 00:00:00") + "]"},
        {"category of two labels", "", warm.ID},
        {"category of one label", "", only_green.ID},
        {"category without labels", "", empty_category.ID},
        {"keyword", "alpha"},
        {"keyword in another case", "ALPHA", 0, "", "", "", 1, 20},
        {"keyword, a middle page", "issue", 0, "", "", "", 2, 3},
        {"keyword, page beyond the end", "alpha", 0, "", "", "", 4},
        {"keyword of many runs", "Café crème ALPHA"},
        {"keyword in the number", "P1-2"},
        {"keyword in a number given by id", "8765"},
        {"keyword in a number given later", "P1-77"},
        {"keyword in the number of an issue written last", "P1-40"},
        {"keyword of accents", "crème"},
        {"keyword without accents", "creme"},
        {"keyword of another script", "本語の"},
        {"keyword too short", "al"},
        {"keyword of no issue", "zzzq"},
        {"keyword ending in a blank", "sue "},
        {"keyword ending in a blank the summary ends in", "now "},
        {"keyword of a character beyond the first plane", "\U0001F680 n"},
        {"keyword of another such character", "\U0001F389 now"},
        {"keyword with a filter", "issue", 0, "[" + Leaf("status_key", "=", "doing") + "]", "summary", "asc", 2, 5},
        {"keyword in another project", "alpha", 0, "", "", "", 1, 10, p2.ID},
    };
  }

  // Each case's answers with and without the kept counts and runs.
  void CompareAll(const std::string& when) {
    for (const Case& c : Cases()) {
      const std::string without = Answer(c, false);
      EXPECT_EQ(Answer(c, true), without) << when << ": " << c.name;
      EXPECT_EQ(without.rfind("error", 0), std::string::npos) << c.name << ": " << without;
    }
  }

  model::ProjectCategoryLabel only_green;
  dao::IssueListIndexBuild build_;
  bool tally_ = false, runs_ = false;
};

TEST_F(IssueListIndexTest, EveryFilterAnswersAsWithoutTheCountsAndRuns) {
  dao::ForgetIssueListIndexCheck();
  ASSERT_TRUE(dao::IssueListIndexReady());
  CompareAll("as built");
  EXPECT_TRUE(tally_) << "a count was read from the kept counts";
  EXPECT_TRUE(runs_) << "a keyword was narrowed by its runs";

  // Two issues written without a number, their runs written, then numbered:
  // one by its id, as a creation numbers an issue (which moves no run and so
  // notes no change), one by another text (whose runs are written again).
  for (const std::uint64_t id : {987654u, 987655u}) {
    model::Issue later;
    later.ID = id;
    later.ProjectId = static_cast<std::int64_t>(p1.ID);
    later.Summary = "Numbered later";
    later.StatusKey = "todo";
    later.TypeKey = "task";
    ASSERT_FALSE(GlobalDB->Insert(later));
  }
  while (dao::IssueListIndexStep()) {
  }
  Sql("UPDATE issue SET `no` = '987654' WHERE id = 987654");
  EXPECT_EQ(Count("issue_tally_change"), "0");
  Sql("UPDATE issue SET `no` = 'P1-77' WHERE id = 987655");
  EXPECT_EQ(Count("issue_tally_change WHERE runs = 1"), "1");
  CompareAll("after the numbers");

  // Writes through the mapper and raw statements move the counts and runs.
  model::Issue added;
  added.ProjectId = static_cast<std::int64_t>(p1.ID);
  added.Summary = "Fresh alpha bug";
  added.NO = "P1-40";
  added.StatusKey = "doing";
  added.TypeKey = "bug";
  added.LabelIdArr = model::JsonUintArr({red.ID, red.ID});
  added.AssigneeId = static_cast<std::int64_t>(bob.ID);
  ASSERT_FALSE(GlobalDB->Insert(added));
  Sql("UPDATE issue SET status_key = 'done', summary = 'Renamed crème', label_id_arr = '[" + std::to_string(blue.ID) +
      "]' WHERE id = " + std::to_string(issues[4].ID));
  Sql("UPDATE issue SET project_id = " + std::to_string(p2.ID) + " WHERE id = " + std::to_string(issues[5].ID));
  Sql("DELETE FROM issue WHERE id = " + std::to_string(issues[6].ID));
  // The one list that is no list of ids becomes one: the label counts then answer.
  Sql("UPDATE issue SET label_id_arr = '[" + std::to_string(green.ID) + "]' WHERE `no` = 'P1-30'");
  // An issue recovered with its own id, as the recycle bin brings one back.
  Sql("INSERT INTO issue (id, project_id, summary, `no`, status_key, type_key, create_by_id, modifier_id, duration, "
      "sprint_id, weight, backlog_weight, sprint_weight, level, master_id, followed_count, comment_count, progress, "
      "gant_sprint_weight, is_gant_hide, is_start_milestone, is_end_milestone) SELECT id + 1000, project_id, summary, "
      "`no`, status_key, type_key, 1, 1, 0, sprint_id, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 FROM issue WHERE id = " +
      std::to_string(issues[7].ID));
  // Before the background work: the changes are read as changes, the issues
  // whose runs wait are read as they are.
  EXPECT_NE(Count("issue_tally_change"), "0");
  EXPECT_NE(Count("issue_tally_change WHERE runs = 1"), "0");
  CompareAll("after writes");
  // The issues whose runs wait handed on to the runs' own table, as the fold
  // of the counts does before their runs are written.
  Sql("INSERT INTO issue_gram_change (issue_id) SELECT issue_id FROM issue_tally_change WHERE runs = 1 ORDER BY id");
  Sql("UPDATE issue_tally_change SET runs = 0");
  CompareAll("with the runs waiting in their own table");
  while (dao::IssueListIndexStep()) {
  }
  EXPECT_EQ(Count("issue_tally_change"), "0");
  EXPECT_EQ(Count("issue_gram_change"), "0");
  CompareAll("after the background work");
}

// Runs written again leave deleted documents in the full-text index (which
// every search reads): the background work notes how many, and once there
// are enough, purges the index of them in steps; the keyword answers the same.
TEST_F(IssueListIndexTest, ReplacedRunsArePurgedFromTheIndex) {
  std::string database;
  ASSERT_FALSE(GlobalDB->QueryValue("SELECT DATABASE()", {}, database));
  Sql("SET GLOBAL innodb_ft_aux_table = '" + database + "/issue_runs'");
  auto deleted = [&] {
    std::int64_t n = -1;
    EXPECT_FALSE(GlobalDB->QueryNumber("SELECT COUNT(*) FROM information_schema.innodb_ft_deleted", {}, n));
    return n;
  };
  const std::string project = std::to_string(p1.ID);
  std::int64_t renamed = 0;
  ASSERT_FALSE(GlobalDB->QueryNumber("SELECT COUNT(*) FROM issue WHERE project_id = " + project, {}, renamed));
  ASSERT_GT(renamed, 10);
  dao::SetIssueRunsPurgeAfter(1000000);
  for (const char* word : {" kestrel", " osprey"}) {
    Sql("UPDATE issue SET summary = CONCAT(summary, '" + std::string(word) + "') WHERE project_id = " + project);
    while (dao::IssueListIndexStep()) {
    }
  }
  EXPECT_EQ(Count("issue_list_state WHERE id = 2 AND runs_dropped = " + std::to_string(2 * renamed)), "1");
  EXPECT_GE(deleted(), 2 * renamed);
  CompareAll("before the purge");

  dao::SetIssueRunsPurgeAfter(2 * renamed);
  while (dao::IssueListIndexStep()) {
  }
  EXPECT_EQ(deleted(), 0);
  EXPECT_EQ(Count("issue_list_state WHERE id = 2 AND runs_dropped = 0"), "1");
  CompareAll("after the purge");
  for (const char* keyword : {"kestrel", "osprey"}) {
    Case c{"keyword written again", keyword};
    EXPECT_NE(Answer(c, true).find("\"total\":" + std::to_string(renamed)), std::string::npos) << keyword;
  }
  Sql("SET GLOBAL innodb_ft_aux_table = DEFAULT");
}

// The live counts of the user's saved filters (their issues, all or
// unfinished) read from the kept counts give what the issue table gives.
TEST_F(IssueListIndexTest, SavedFilterCountsAnswerAsTheIssueTable) {
  Sql("UPDATE issue SET status_key = 'doing' WHERE id = " + std::to_string(issues[0].ID));
  Sql("UPDATE issue SET status_key = 'pending', assignee_id = " + std::to_string(ada.ID) + " WHERE id = " +
      std::to_string(issues[1].ID));
  const char* filters[] = {
      R"([{"name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]}])",
      R"([{"name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]},)"
      R"({"logic":"and","name":"status_key","operator":"in","value":"@MyUnFinish@","group":[]}])",
      R"([{"name":"status_key","operator":"in","value":"@MyUnFinish@","group":[]},)"
      R"({"logic":"and","name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]}])",
      R"([{"name":"assignee_id","operator":"=","value":"@AssignMy@","group":[]},)"
      R"({"logic":"or","name":"status_key","operator":"in","value":"@MyUnFinish@","group":[]}])",
  };
  for (const model::User* user : {&ada, &bob}) {
    for (const char* conditions : filters) {
      model::IssueFilter filter;
      std::vector<model::IssueCondition> tree;
      ASSERT_FALSE(orm::json::Decode(conditions, tree));
      filter.Conditions = model::JsonCondition(std::move(tree));
      auto count = [&](bool use) {
        dao::SetIssueListIndexUse(use);
        dao::ForgetIssueListIndexCheck();
        dao::NearDropAll();
        return GetIssueQuery(Caller(*user, p1.ID)).GetCountByFilter(filter);
      };
      const std::int64_t without = count(false);
      EXPECT_EQ(count(true), without) << user->Username << " " << conditions;
    }
  }
  EXPECT_GT([&] {
    dao::SetIssueListIndexUse(true);
    model::IssueFilter mine;
    std::vector<model::IssueCondition> tree;
    EXPECT_FALSE(orm::json::Decode(filters[1], tree));
    mine.Conditions = model::JsonCondition(std::move(tree));
    return GetIssueQuery(Caller(ada, p1.ID)).GetCountByFilter(mine);
  }(), 0);
}

// Counts removed by hand (or a database restored without them) are rebuilt
// by the background work of a process that starts on them, and until then
// the list counts on the issue table.
TEST_F(IssueListIndexTest, CountsRemovedByHandAreRebuiltAtTheNextStart) {
  Sql("DELETE FROM issue_tally WHERE project_id = " + std::to_string(p1.ID));
  dao::ForgetIssueListIndexRebuilds();  // as a process that has just started
  dao::ForgetIssueListIndexCheck();
  EXPECT_FALSE(dao::IssueListIndexReady());
  tally_ = false;
  const Case whole{"whole project"};
  EXPECT_EQ(Answer(whole, true), Answer(whole, false));
  EXPECT_FALSE(tally_) << "counts read before they were rebuilt";
  EXPECT_TRUE(dao::IssueListIndexStep());
  dao::ForgetIssueListIndexCheck();
  EXPECT_TRUE(dao::IssueListIndexReady());
  CompareAll("rebuilt");
  EXPECT_TRUE(tally_);
}

// Creates, moves between projects, deletes and recoveries from several
// connections, with the background work folding meanwhile: in every snapshot
// the kept counts and the changes not folded add up to what the issue table
// holds, and once the writes end every count read is COUNT(*) of the issues.
TEST_F(IssueListIndexTest, TotalsStayExactUnderConcurrentWrites) {
  const std::int64_t projects[] = {static_cast<std::int64_t>(p1.ID), static_cast<std::int64_t>(p2.ID)};
  const char* statuses[] = {"todo", "doing", "done"};
  std::atomic<bool> writing{true};
  std::atomic<int> writes{0}, snapshots{0}, mismatches{0};
  auto writer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<model::Issue> deleted;
    for (int k = 0; k < 60; ++k) {
      const int what = static_cast<int>(rng() % 4);
      std::string id;
      (void)GlobalDB->QueryValue("SELECT id FROM issue ORDER BY RAND() LIMIT 1", {}, id);
      orm::Error e;
      if (what == 0 || id.empty()) {
        model::Issue i;
        i.ProjectId = projects[rng() % 2];
        i.Summary = "Concurrent issue " + std::to_string(seed) + " " + std::to_string(k);
        i.StatusKey = statuses[rng() % 3];
        i.TypeKey = "task";
        i.AssigneeId = static_cast<std::int64_t>(rng() % 2 ? ada.ID : bob.ID);
        i.LabelIdArr = model::JsonUintArr({rng() % 2 ? red.ID : green.ID});
        e = GlobalDB->Insert(i);
      } else if (what == 1) {
        e = GlobalDB->Exec("UPDATE issue SET project_id = IF(project_id = ?, ?, ?), status_key = ? WHERE id = ?",
                           {projects[0], projects[1], projects[0], std::string(statuses[rng() % 3]), id});
      } else if (what == 2) {
        std::vector<model::Issue> rows;
        e = GlobalDB->Scan("SELECT * FROM issue WHERE id = ?", {id}, rows);
        if (!e && !rows.empty()) {
          e = GlobalDB->Exec("DELETE FROM issue WHERE id = ?", {id});
          if (!e) deleted.push_back(rows[0]);
        }
      } else if (!deleted.empty()) {
        // Recovered with its own id.
        model::Issue back = deleted.back();
        deleted.pop_back();
        e = GlobalDB->Insert(back);
      }
      if (!e) ++writes;
    }
  };
  auto checker = [&] {
    while (writing) {
      std::map<std::string, std::int64_t> kept, rows;
      orm::Error e = GlobalDB->Transaction([&](orm::Session& tx) -> orm::Error {
        auto read = [&](const std::string& sql, std::map<std::string, std::int64_t>& into) {
          return tx.Query(sql, {}, [&](orm::Row r) -> orm::Error {
            const std::int64_t n = r[2].Int();
            if (n != 0) into[r[0].Text() + "/" + r[1].Text()] = n;
            return {};
          });
        };
        if (orm::Error e = read("SELECT project_id, text_key, SUM(n) FROM (SELECT project_id, text_key, n FROM "
                                "issue_tally WHERE facet = 1 UNION ALL SELECT project_id, status_key, n FROM "
                                "issue_tally_change WHERE status_key IS NOT NULL UNION ALL SELECT project_id, '*', n "
                                "FROM issue_tally WHERE facet = 0 UNION ALL SELECT project_id, '*', n FROM "
                                "issue_tally_change) AS t GROUP BY project_id, text_key",
                                kept))
          return e;
        return read("SELECT project_id, status_key, COUNT(*) FROM issue WHERE project_id IS NOT NULL AND status_key IS "
                    "NOT NULL GROUP BY project_id, status_key UNION ALL SELECT project_id, '*', COUNT(*) FROM issue "
                    "WHERE project_id IS NOT NULL GROUP BY project_id",
                    rows);
      });
      if (e) continue;
      ++snapshots;
      if (kept != rows) ++mismatches;
    }
  };
  std::thread folder([&] {
    while (writing) dao::IssueListIndexStep();
  });
  std::thread check(checker);
  std::vector<std::thread> writers;
  for (unsigned t = 0; t < 4; ++t) writers.emplace_back(writer, 7 + t);
  for (std::thread& t : writers) t.join();
  writing = false;
  folder.join();
  check.join();
  EXPECT_GT(writes.load(), 150);
  EXPECT_GT(snapshots.load(), 0);
  EXPECT_EQ(mismatches.load(), 0) << "of " << snapshots.load() << " snapshots";

  // Every count as read by the list, before and after the last folds.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t project : projects) {
      auto exact = [&](dao::IssueFacet facet, const std::vector<std::string>& values, const std::string& where,
                       const std::string& assignee = {}) {
        std::int64_t kept = -1;
        dao::NearDropAll();
        ASSERT_FALSE(dao::IssueTallyCount(static_cast<std::uint64_t>(project), facet, values, kept, assignee));
        std::string rows;
        ASSERT_FALSE(GlobalDB->QueryValue("SELECT COUNT(*) FROM issue WHERE project_id = ? AND " + where,
                                          {project}, rows));
        EXPECT_EQ(std::to_string(kept), rows) << "pass " << pass << ", project " << project << ": " << where;
      };
      exact(dao::IssueFacet::kAll, {}, "1 = 1");
      for (const char* status : statuses) {
        exact(dao::IssueFacet::kStatus, {status}, std::string("status_key = '") + status + "'");
        exact(dao::IssueFacet::kAssigneeStatus, {status},
              "assignee_id = " + std::to_string(ada.ID) + " AND status_key = '" + status + "'", std::to_string(ada.ID));
      }
      exact(dao::IssueFacet::kAssignee, {std::to_string(bob.ID)}, "assignee_id = " + std::to_string(bob.ID));
      exact(dao::IssueFacet::kLabel, {std::to_string(red.ID)},
            "JSON_OVERLAPS(label_id_arr, '[" + std::to_string(red.ID) + "]')");
    }
    while (dao::IssueListIndexStep()) {
    }
  }
}

}  // namespace
}  // namespace morvane::service
