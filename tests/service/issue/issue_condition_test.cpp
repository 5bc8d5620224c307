// The condition language: tree JSON to SQL text and bound values, the same
// trees run on a dozen issues, the decoding rules and the limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "global/database.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/issue/issue_query.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "service/global_db_fixture.hpp"
#include "support/source_root.hpp"

namespace morvane::test {
namespace {

using service::ConditionFragment;
using service::ConditionNode;

// A leaf, a group and a node without "group", as the client writes them.
std::string L(const std::string& name, const std::string& op, const std::string& value,
              const std::string& logic = "and") {
  return R"({"logic":")" + logic + R"(","name":")" + name + R"(","operator":")" + op + R"(","value":")" + value +
         R"(","group":[]})";
}
std::string G(const std::string& members, const std::string& logic = "and") {
  return R"({"logic":")" + logic + R"(","name":"summary","operator":"=","value":"x","group":[)" + members + "]}";
}

constexpr std::uint64_t kUser = 5;

struct Case {
  std::string tree;
  std::string sql;
  std::vector<std::string> params;
  std::vector<std::uint64_t> ids;  // of the fixture below
};

// The fixture: issue i (1..12) has status doing (1-4), pending (5-7), done (8-12);
// summaries "ab" (1), "xaby" (2), "a b" (3), "" (4) and "issue i" otherwise;
// assignee 5 for 1, 5, 8, 9 and 7 otherwise; priority high for odd ids. User 5
// follows 2 and 9 and assists on none.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"[" + L("status_key", "in", "doing, pending") + "]", "`status_key` in (?,?)", {"doing", "pending"},
       {1, 2, 3, 4, 5, 6, 7}},
      {"[" + L("status_key", "in", "@MyUnFinish@") + "]", "`status_key` in (?,?)", {"doing", "pending"},
       {1, 2, 3, 4, 5, 6, 7}},
      {"[" + L("status_key", "=", "@MyUnFinish@") + "]", "`status_key` = ?", {"doing,pending"}, {}},
      {"[" + L("status_key", "", "done") + "]", "`status_key` = ?", {"done"}, {8, 9, 10, 11, 12}},
      {"[" + L("assignee_id", "=", "@AssignMy@") + "]", "`assignee_id` = ?", {"5"}, {1, 5, 8, 9}},
      {"[" + L("id", "!=", "1") + "," + L("id", "<=", "3") + "]", "`id` != ? AND `id` <= ?", {"1", "3"}, {2, 3}},
      {"[" + L("id", ">", "10") + "," + L("id", "<", "2", "or") + "]", "`id` > ? OR `id` < ?", {"10", "2"},
       {1, 11, 12}},
      {"[" + L("id", ">=", "12") + "]", "`id` >= ?", {"12"}, {12}},
      {"[" + L("summary", "in", "a b") + "]", "`summary` in (?)", {"ab"}, {1}},
      {"[" + L("summary", "in", "  ") + "]", "`summary` in (?)", {""}, {4}},
      {"[" + L("id", "not in", "1,2,,3") + "," + L("id", "<", "6") + "]", "`id` not in (?,?,?,?) AND `id` < ?",
       {"1", "2", "", "3", "6"}, {4, 5}},
      {"[" + L("summary", "like", "ab") + "]", "`summary` like ?", {"ab"}, {1}},
      {"[" + L("summary", "like %...%", "ab") + "]", "`summary` like ?", {"%ab%"}, {1, 2}},
      {"[" + L("summary", "regexp", "^issue 1[01]") + "]", "`summary` regexp ?", {"^issue 1[01]"}, {10, 11}},
      {"[" + L("summary", "regexp ^...$", "issue 1.") + "]", "`summary` REGEXP ?", {"^issue 1.$"}, {10, 11, 12}},
      // Case-sensitive column and operator, unknown operator, empty value: skipped.
      {"[" + L("Status_Key", "=", "done") + "," + L("summary", "LIKE", "ab") + "," + L("id", "between", "1") +
           "," + L("id", "=", "") + "," + L("bogus", "=", "1") + "]",
       "", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      // Without "group" or with null the node is ignored; with [] it applies.
      {R"([{"name":"id","operator":"=","value":"1"},{"name":"id","value":"2","group":null},)" +
           L("id", "=", "3") + "]",
       "`id` = ?", {"3"}, {3}},
      // a(and) b(or) c(and) is a OR (b AND c).
      {"[" + L("id", "=", "1") + "," + L("status_key", "=", "done", "or") + "," + L("priority_key", "=", "high") +
           "]",
       "`id` = ? OR `status_key` = ? AND `priority_key` = ?", {"1", "done", "high"}, {1, 9, 11}},
      // A group of two is parenthesised; of one, bare; of none, dropped with its logic.
      {"[" + L("status_key", "=", "done") + "," +
           G(L("id", "=", "1") + "," + L("priority_key", "=", "high", "or"), "or") + "," +
           G(L("id", "=", "8"), "and") + "," + G(L("bogus", "=", "1"), "or") + "]",
       "`status_key` = ? OR (`id` = ? OR `priority_key` = ?) AND `id` = ?", {"done", "1", "high", "8"},
       {8, 9, 10, 11, 12}},
      // The first condition's logic has no effect, inside a group as well.
      {"[" + G(G(L("id", "in", "2,3", "or") + "," + L("id", "=", "9", "or"), "or")) + "]",
       "(`id` in (?,?) OR `id` = ?)", {"2", "3", "9"}, {2, 3, 9}},
      {"[" + L("id", "in", "@MyFollowing@") + "]", "`id` in (?,?)", {"2", "9"}, {2, 9}},
      // Compared as one text, which the database reads as the number 2.
      {"[" + L("id", "=", "@MyFollowing@") + "]", "`id` = ?", {"2,9"}, {2}},
      // None assisted: "in" selects none, "not in" all.
      {"[" + L("id", "in", "@MyAssist@") + "]", "1 = 0", {}, {}},
      {"[" + L("id", "not in", "@MyAssist@") + "," + L("id", "<", "3") + "]", "1 = 1 AND `id` < ?", {"3"},
       {1, 2}},
  };
  return cases;
}

service::ConditionContext Context() {
  service::ConditionContext c;
  c.user_id = kUser;
  c.following = [](std::vector<std::uint64_t>& ids) { return ids = {2, 9}, true; };
  c.assisting = [](std::vector<std::uint64_t>& ids) { return ids.clear(), true; };
  return c;
}

bool Build(const std::string& json, ConditionFragment& f, std::string& why) {
  std::vector<ConditionNode> nodes;
  return service::DecodeConditions(json, nodes, why) && service::BuildConditionFragment(nodes, Context(), f, why);
}

TEST(IssueCondition, TreesGiveTheirSqlAndValues) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.tree);
    ConditionFragment f;
    std::string why;
    ASSERT_TRUE(Build(c.tree, f, why)) << why;
    EXPECT_EQ(f.sql, c.sql);
    EXPECT_EQ(f.params, c.params);
  }
}

TEST(IssueCondition, AllowedColumnsAreTheIssueColumns) {
  std::vector<std::string> columns;
  for (const auto& field : model::Issue::Meta().fields) {
    if (field.IsColumn()) columns.emplace_back(field.column);
  }
  EXPECT_EQ(service::IssueFieldNames(), columns);
  EXPECT_EQ(service::IssueFieldNames().size(), 49u);
}

TEST(IssueCondition, DecodingAndLimits) {
  struct Bad {
    std::string json;
    std::string why;
  };
  auto nest = [](std::size_t levels) {
    std::string s = L("id", "=", "1");
    for (std::size_t i = 1; i < levels; ++i) s = G(s);
    return "[" + s + "]";
  };
  std::string wide_in(2 * service::kConditionMaxInItems, ',');
  std::string many = "[" + L("id", "=", "1");
  for (std::size_t i = 0; i < service::kConditionMaxNodes; ++i) {
    many += ',';
    many += L("id", "=", "1");
  }
  many += "]";
  const std::vector<Bad> bad = {
      {R"([{"name":"id","operator":"=","value":5,"group":[]}])", "not a text"},
      {R"([{"name":"id","group":{}}])", "not a list"},
      {R"({"name":"id"})", "not a list"},
      {R"([1])", "not an object"},
      {R"([{"name":"id")", "not JSON"},
      {nest(service::kConditionMaxDepth + 1), "deeper than 32"},
      {nest(200), "not JSON"},
      {"[" + L("id", "in", wide_in) + "]", "elements in one list"},
      {many, "condition nodes"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json.substr(0, 80));
    ConditionFragment f;
    std::string why;
    EXPECT_FALSE(Build(b.json, f, why));
    EXPECT_NE(why.find(b.why), std::string::npos) << why;
    EXPECT_TRUE(f.empty());
  }
  // At the limits, and the empty inputs.
  for (const std::string& ok : {nest(service::kConditionMaxDepth),
                                "[" + L("id", "in", std::string(service::kConditionMaxInItems - 1, ',')) + "]",
                                std::string("[]"), std::string("null"), std::string(" ")}) {
    ConditionFragment f;
    std::string why;
    EXPECT_TRUE(Build(ok, f, why)) << why;
  }
  // Decoded records keep absent and null apart from an empty list as well.
  model::IssueCondition leaf;
  leaf.Name = "id";
  leaf.Value = "1";
  std::vector<model::IssueCondition> tree(2, leaf);
  tree[1].Group.emplace();
  std::vector<ConditionNode> nodes;
  ASSERT_FALSE(service::ToConditionNodes(tree, nodes));
  ConditionFragment f;
  std::string why;
  ASSERT_TRUE(service::BuildConditionFragment(nodes, Context(), f, why));
  EXPECT_EQ(f.sql, "`id` = ?");
  // And a record tree too deep is the parameter error.
  model::IssueCondition deep = leaf;
  deep.Group.emplace();
  for (std::size_t i = 0; i < service::kConditionMaxDepth; ++i) {
    model::IssueCondition up;
    up.Group.emplace(1, deep);
    deep = up;
  }
  orm::Cond cond;
  utils::Error e = service::IssueConditionCond(std::vector<model::IssueCondition>{deep}, kUser, cond);
  EXPECT_TRUE(e);
  EXPECT_EQ(e.key(), "ParamError");
  EXPECT_EQ(service::IssueConditionCond(std::string_view("[{]"), kUser, cond).key(), "ParamError");
}

// ---------------------------------------------------------------- on the database

class IssueConditionDbTest : public GlobalDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        OpenWith({&model::Issue::Meta(), &model::IssueFollow::Meta(), &model::IssueAssistant::Meta()}));
    for (std::uint64_t i = 1; i <= 12; ++i) {
      model::Issue issue;
      issue.ProjectId = i == 12 ? 2 : 1;
      issue.TypeKey = "task";
      issue.StatusKey = i <= 4 ? "doing" : i <= 7 ? "pending" : "done";
      issue.Summary = i == 1 ? "ab" : i == 2 ? "xaby" : i == 3 ? "a b" : i == 4 ? "" : "issue " + std::to_string(i);
      issue.AssigneeId = (i == 1 || i == 5 || i == 8 || i == 9) ? 5 : 7;
      issue.PriorityKey = i % 2 ? "high" : "low";
      ASSERT_FALSE(GlobalDB->Insert(issue));
      ASSERT_EQ(issue.ID, i);
    }
    for (std::uint64_t id : {2, 9}) {
      model::IssueFollow follow;
      follow.IssueID = id;
      follow.UserID = kUser;
      ASSERT_FALSE(GlobalDB->Insert(follow));
    }
  }
  // The ids the tree selects, in id order, within `project` when not 0.
  utils::Error Select(const std::string& json, std::vector<std::uint64_t>& ids, std::uint64_t project = 0) {
    orm::Cond cond;
    if (utils::Error e = service::IssueConditionCond(json, kUser, cond)) return e;
    orm::From<model::Issue> q(*GlobalDB);
    if (project) q.Where("project_id = ?", project);
    q.Where(cond).Order("id asc");
    std::vector<model::Issue> rows;
    if (utils::Error e = q.Find(rows)) return e;
    ids.clear();
    for (const auto& r : rows) ids.push_back(r.ID);
    return {};
  }
};

TEST_F(IssueConditionDbTest, TreesSelectTheirIssues) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.tree);
    std::vector<std::uint64_t> ids;
    utils::Error e = Select(c.tree, ids);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(IssueConditionDbTest, OrNeverWidensTheCallersRestriction) {
  std::vector<std::uint64_t> ids;
  ASSERT_FALSE(Select("[" + L("id", "=", "1") + "," + L("id", "=", "12", "or") + "]", ids, 1));
  EXPECT_EQ(ids, std::vector<std::uint64_t>{1});
}

TEST_F(IssueConditionDbTest, FollowedMacroReadsTheUsersIssuesAndInvalidPatternFailsTheQuery) {
  // Followed through the data-access object; none assisted selects none.
  std::vector<std::uint64_t> ids;
  ASSERT_FALSE(Select("[" + L("id", "in", "@MyFollowing@") + "]", ids));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 9}));
  ASSERT_FALSE(Select("[" + L("id", "in", "@MyAssist@") + "]", ids));
  EXPECT_TRUE(ids.empty());
  // A value that looks like SQL is only ever a value.
  ASSERT_FALSE(Select("[" + L("summary", "=", "x' OR '1'='1") + "]", ids));
  EXPECT_TRUE(ids.empty());
  // The database's answer to a pattern it refuses is the query's error.
  utils::Error e = Select("[" + L("summary", "regexp", "(") + "]", ids);
  EXPECT_TRUE(e);
}

// Every fragment the fuzz corpus produces runs on the database; only a pattern
// the database refuses may fail it.
TEST_F(IssueConditionDbTest, FuzzCorpusFragmentsRun) {
  std::filesystem::path dir = SourceRoot() / "tests/fuzz/corpus/issue_condition";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    std::vector<ConditionNode> nodes;
    std::string why;
    if (!service::DecodeConditions(text.str(), nodes, why)) continue;
    ConditionFragment f;
    if (!service::BuildConditionFragment(nodes, Context(), f, why) || f.empty()) continue;
    std::vector<std::uint64_t> ids;
    utils::Error e = Select(text.str(), ids);
    if (e) {
      bool pattern = f.sql.find("regexp") != std::string::npos || f.sql.find("REGEXP") != std::string::npos;
      EXPECT_TRUE(pattern) << f.sql << ": " << e.message();
    }
  }
  EXPECT_GE(files, 5u);
}

}  // namespace
}  // namespace morvane::test
