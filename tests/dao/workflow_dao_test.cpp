/*
 * Checks the DAOs for status flow nodes, project rules and rule triggers by inserting rows,
 * reading them back and deleting them. Lists are read into one vector before and after the writes,
 * so a stale or appended result shows up as a wrong size. redis_on() decides whether a list read
 * is expected to leave a cache key.
 */
#include <gtest/gtest.h>

#include "dao/workflow_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class Workflows : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&ProjectStatusFlowNode::Meta(), &ProjectStatusFlowEdge::Meta(), &ProjectRule::Meta(),
            &ProjectRuleTrigger::Meta()};
  }
  static ProjectStatusFlowNode Node(std::uint64_t project, const std::string& type, const std::string& status) {
    ProjectStatusFlowNode n;
    n.ProjectID = project;
    n.IssueTypeKey = type;
    n.StatusKey = status;
    return n;
  }
};

TEST_P(Workflows, FlowsPerProjectAndType) {
  auto dao = GetProjectStatusFlowNodeDao();
  std::vector<ProjectStatusFlowNode> rows = {Node(1, "task", "open"), Node(1, "task", "done"), Node(1, "bug", "open"),
                                             Node(2, "task", "open")};
  ASSERT_FALSE(dao.Inserts(rows));
  std::vector<ProjectStatusFlowNode> got;
  ASSERT_FALSE(dao.GetsByIssueTypeKey(1, "task", got));
  EXPECT_EQ(got.size(), 2u);
  // The vector still holds two rows of project 1, so a size of 1 shows that the call replaces its
  // contents.
  ASSERT_FALSE(dao.GetsByIssueTypeKey(2, "task", got));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(HasKey("project_status_flow_node/GetsByIssueTypeKey/1/task"), redis_on());
  ASSERT_FALSE(dao.GetsByProject(1, got));
  EXPECT_EQ(got.size(), 3u);
  ProjectStatusFlowNode one;
  ASSERT_FALSE(dao.GetByProjectTypeStatus(1, "task", "done", one));
  // Node() leaves ID unset, so rows[1].ID is what Inserts wrote back.
  EXPECT_EQ(one.ID, rows[1].ID);

  std::vector<ProjectStatusFlowNode> none;
  EXPECT_TRUE(dao.Inserts(none));
  EXPECT_TRUE(dao.DeleteByIssueTypeKey(0, ""));  // no condition: refused
  std::int64_t n = 0;
  ASSERT_FALSE(dao.DeleteByIssueTypeKey(1, "task", &n));
  EXPECT_EQ(n, 2);
  // The same list was read, and with Redis on cached, before the delete; it must not be served
  // from there now.
  ASSERT_FALSE(dao.GetsByIssueTypeKey(1, "task", got));
  EXPECT_TRUE(got.empty());
  // An empty type drops the type condition. The two task nodes are gone, so the bug node is the
  // one row left.
  ASSERT_FALSE(dao.DeleteByIssueTypeKey(1, "", &n));  // every flow of the project
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.GetsByIssueTypeKey(2, "task", got));
  EXPECT_EQ(got.size(), 1u);
}

TEST_P(Workflows, RulesAndTriggers) {
  auto rules = GetProjectRuleDao();
  std::vector<ProjectRule> list;
  ASSERT_FALSE(rules.GetsByProjectID(3, list));
  EXPECT_TRUE(list.empty());
  ProjectRule r1, r2;
  r1.ProjectID = r2.ProjectID = 3;
  r1.Name = "a";
  r2.Name = "b";
  r2.OrderWeight = 2;
  ASSERT_FALSE(rules.Insert(r1));
  ASSERT_FALSE(rules.Insert(r2));
  ASSERT_FALSE(rules.GetsByProjectID(3, list));
  EXPECT_EQ(test::Pluck(list, &ProjectRule::Name), (std::vector<std::string>{"b", "a"}));

  auto triggers = GetProjectRuleTriggerDao();
  // Two triggers belong to r1, one to r2 and one to rule 99, which the delete below does not name:
  // 3 rows go, 1 stays.
  for (auto rule : {r1.ID, r1.ID, r2.ID, std::uint64_t{99}}) {
    ProjectRuleTrigger t;
    t.ProjectID = 3;
    t.RuleID = rule;
    ASSERT_FALSE(triggers.Insert(t));
  }
  std::vector<ProjectRuleTrigger> tl;
  ASSERT_FALSE(triggers.GetsByProjectID(3, tl));
  EXPECT_EQ(tl.size(), 4u);
  std::int64_t n = 0;
  ASSERT_FALSE(triggers.DeleteByRuleIdArr({r1.ID, r2.ID}, &n));
  EXPECT_EQ(n, 3);
  ASSERT_FALSE(triggers.GetsByProjectID(3, tl));
  EXPECT_EQ(tl.size(), 1u);
}

MORVANE_DAO_SUITE(Workflows);

}  // namespace
}  // namespace morvane::dao
