#include <gtest/gtest.h>

#include "event/event.hpp"
#include "service/activity_fixture.hpp"

namespace morvane::event {
namespace {

// Without a per-project cache the dispatch check reads the project's rules and
// triggers from their tables.
class RuleCheckFromTablesTest : public test::ActivityDbTest {};

TEST_F(RuleCheckFromTablesTest, ReadsTheProjectsRulesAndTheirTriggers) {
  model::ProjectRule rule;
  rule.ProjectID = 4;
  rule.Name = "notify on add";
  rule = Put(rule);
  model::ProjectRule other;
  other.ProjectID = 4;
  other.Name = "other";
  other = Put(other);

  model::ProjectRuleTrigger listens;
  listens.ProjectID = 4;
  listens.RuleID = rule.ID;
  listens.Enable = 1;
  listens.TriggerEvents = "IssueAdd,IssueDelete";
  Put(listens);
  model::ProjectRuleTrigger disabled;
  disabled.ProjectID = 4;
  disabled.RuleID = other.ID;
  disabled.Enable = 2;
  disabled.TriggerEvents = "IssueUpdate";
  Put(disabled);
  // A trigger that names no rule of the project is no listener.
  model::ProjectRuleTrigger orphan;
  orphan.ProjectID = 4;
  orphan.RuleID = 999;
  orphan.Enable = 1;
  orphan.TriggerEvents = "ProjectUpdate";
  Put(orphan);

  std::vector<RuleRow> rows = ReadRuleRows(4);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(CheckEventIsDispatch(4, "IssueAdd"));
  EXPECT_TRUE(CheckEventIsDispatch(4, "IssueDelete"));
  EXPECT_FALSE(CheckEventIsDispatch(4, "IssueUpdate"));
  EXPECT_FALSE(CheckEventIsDispatch(4, "ProjectUpdate"));
  EXPECT_FALSE(CheckEventIsDispatch(5, "IssueAdd"));
}

}  // namespace
}  // namespace morvane::event
