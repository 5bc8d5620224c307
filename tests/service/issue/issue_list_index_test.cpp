// The issue table view with the kept counts and keyword runs answers byte for
// byte what it answers without them, for every kind of filter, on the read
// fixture with some awkward rows added, before and after writes that the
// triggers follow.
#include <gtest/gtest.h>

#include <string>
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
    Sql("UPDATE issue SET priority_key = NULL WHERE id = " + std::to_string(issues.back().ID));
    only_green = Named<model::ProjectCategoryLabel>(p1.ID, "green only", 3);
    only_green.LabelIdArr = model::JsonUintArr({green.ID});
    ASSERT_FALSE(GlobalDB->Save(only_green));
    ASSERT_FALSE(dao::EnsureIssueListIndex(*GlobalDB, &build_));
    EXPECT_TRUE(build_.built);
  }
  void TearDown() override {
    dao::SetIssueListIndexUse(true);
    IssueReadTest::TearDown();
  }
  void Sql(const std::string& sql) { ASSERT_FALSE(GlobalDB->Exec(sql)) << sql; }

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
        tally_ |= sql.find("issue_tally") != std::string::npos;
        runs_ |= sql.find("issue_gram") != std::string::npos;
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
        {"keyword of accents", "crème"},
        {"keyword without accents", "creme"},
        {"keyword of another script", "本語の"},
        {"keyword too short", "al"},
        {"keyword of no issue", "zzzq"},
        {"keyword ending in a blank", "sue "},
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
  CompareAll("after writes");
}

}  // namespace
}  // namespace morvane::service
