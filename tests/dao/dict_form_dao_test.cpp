/*
 * Checks the DAOs for form layouts, form tabs, rule templates with their triggers, and status flow
 * blocks, with and without Redis. The tests follow whole editing sequences: rows are stored, read
 * so that lists may be cached, then changed or deleted by a key other than the id, and read again.
 * The second read is what shows a stale list, so the reads between the writes are part of the test
 * and not decoration.
 */
#include <gtest/gtest.h>

#include "dao/dict_form_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using namespace model;

class FormsRulesFlows : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override {
    return {&DictIssueUI::Meta(), &DictIssueUITab::Meta(), &DictRule::Meta(), &DictRuleTrigger::Meta(),
            &DictStateFlowBlock::Meta(), &DictStateFlowConnector::Meta()};
  }
};

TEST_P(FormsRulesFlows, LayoutsAndTabs) {
  auto ui = GetDictIssueUIDao();
  std::vector<DictIssueUI> rows;
  for (int pass = 0; pass < 2; ++pass) {  // an empty table, on the miss and on the hit
    ASSERT_FALSE(ui.Gets(rows));
    EXPECT_TRUE(rows.empty());
  }
  auto tabs = GetDictIssueUITabDao();
  EXPECT_EQ(tabs.GetMaxOrderWeight("bug", "create"), 0u);
  DictIssueUITab t1, t2, t3;
  t1.IssueTypeKey = t2.IssueTypeKey = t3.IssueTypeKey = "bug";
  t1.FormType = t2.FormType = "create";
  t3.FormType = "edit";
  t1.OrderWeight = 3;
  t2.OrderWeight = 5;
  t3.OrderWeight = 9;
  for (auto* t : {&t1, &t2, &t3}) ASSERT_FALSE(tabs.Insert(*t));
  // The edit tab weighs 9 but belongs to another form type, so the maximum for "create" is 5, from
  // weights 3 and 5.
  EXPECT_EQ(tabs.GetMaxOrderWeight("bug", "create"), 5u);
  std::vector<DictIssueUITab> found;
  ASSERT_FALSE(tabs.GetsByTypeKeyAndFormType("bug", "edit", found));
  EXPECT_EQ(found.size(), 1u);
  ASSERT_FALSE(tabs.GetsByTypeKey("bug", found));
  EXPECT_EQ(found.size(), 3u);

  // Two rows hang on t1 and one on t2, with weights 1, 2 and 3, so that a delete by tab takes some
  // rows and leaves one.
  std::vector<DictIssueUI> layout(3);
  layout[0].TabID = t1.ID;
  layout[1].TabID = t1.ID;
  layout[2].TabID = t2.ID;
  for (std::size_t i = 0; i < 3; ++i) {
    layout[i].IssueTypeKey = "bug";
    layout[i].FormType = "create";
    layout[i].OrderWeight = i + 1;
  }
  ASSERT_FALSE(ui.Inserts(layout));
  ASSERT_FALSE(ui.Gets(rows));
  EXPECT_EQ(test::Pluck(rows, &DictIssueUI::OrderWeight), (std::vector<decltype(DictIssueUI::OrderWeight)>{3, 2, 1}));
  // Only TabID is set; the zero fields of the filter add no condition. Unlike Gets, which returns
  // the heaviest row first, this call is expected to return weight 1 before 2.
  DictIssueUI by_tab;
  by_tab.TabID = t1.ID;
  ASSERT_FALSE(ui.GetsByWhere(by_tab, rows));
  EXPECT_EQ(test::Pluck(rows, &DictIssueUI::OrderWeight), (std::vector<decltype(DictIssueUI::OrderWeight)>{1, 2}));

  std::int64_t n = 0;
  ASSERT_FALSE(ui.DeleteByUiTabId(t1.ID, &n));
  EXPECT_EQ(n, 2);
  ASSERT_FALSE(ui.Gets(rows));
  // The surviving row is recognised by the ID that Inserts wrote back into the layout vector.
  EXPECT_EQ(test::Pluck(rows, &DictIssueUI::ID), (std::vector<std::uint64_t>{layout[2].ID}));
  ASSERT_FALSE(tabs.Gets(found));
  EXPECT_EQ(found.size(), 3u);  // the tabs stay
  // One row is left to match by now, that of t2, hence a count of 1.
  ASSERT_FALSE(ui.DeleteByKeyUiType("bug", "create", &n));
  EXPECT_EQ(n, 1);
}

TEST_P(FormsRulesFlows, RuleTemplatesAndTriggers) {
  auto dao = GetDictRuleDao();
  DictRule r;
  r.Name = "close";
  // The two triggers are left blank. Inserting the rule stores them too and ties them to its new
  // id, as the lookups by r.ID below rely on.
  r.DictRuleTriggers.resize(2);
  ASSERT_FALSE(dao.Insert(r));
  std::vector<DictRule> rules;
  ASSERT_FALSE(dao.Gets(rules));
  ASSERT_EQ(rules.size(), 1u);
  // The plain list leaves the triggers out; only the preload calls further down fill them.
  EXPECT_TRUE(rules[0].DictRuleTriggers.empty());
  if (redis_on()) {
    // The list must outlive a direct read's entry. Ttl asks Redis itself, so it may run only when
    // the test has a Redis database.
    EXPECT_EQ(Ttl("dict_rule/gets") > kDirectExpiration, true);
  }
  ASSERT_FALSE(dao.UpdateByMap(r.ID, {{"name", "reopen"}}));
  ASSERT_FALSE(dao.Gets(rules));
  EXPECT_EQ(rules[0].Name, "reopen");

  DictRule got;
  ASSERT_FALSE(dao.GetByPreloadTriggers(r.ID, got));
  EXPECT_EQ(got.DictRuleTriggers.size(), 2u);
  ASSERT_FALSE(dao.GetsByPreloadTriggers(rules));
  EXPECT_EQ(rules[0].DictRuleTriggers.size(), 2u);
  std::vector<DictRuleTrigger> triggers;
  ASSERT_FALSE(GetDictRuleTriggerDao().GetsByRuleId(r.ID, triggers));
  EXPECT_EQ(triggers.size(), 2u);
  EXPECT_EQ(HasKey("dict_rule_trigger/GetsByRuleId/" + std::to_string(r.ID)), redis_on());

  std::int64_t n = 0;
  ASSERT_FALSE(dao.Delete(r.ID, &n));
  // The count covers the rule row alone; its two triggers do not add to it.
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(dao.Gets(rules));
  EXPECT_TRUE(rules.empty());
}

TEST_P(FormsRulesFlows, SavingAStatusFlow) {
  auto blocks = GetWorkflowBlockDao();
  auto connectors = GetWorkflowConnectorDao();
  // The old flow has one block and the new one two, so the size of a list tells which of them was
  // read.
  std::vector<DictStateFlowBlock> old(1), now(2);
  for (auto* list : {&old, &now})
    for (auto& b : *list) b.IssueTypeKey = "bug";
  ASSERT_FALSE(blocks.Inserts(old));
  std::vector<DictStateFlowBlock> got;
  ASSERT_FALSE(blocks.GetsByIssueTypeKey("bug", got));
  EXPECT_EQ(got.size(), 1u);
  std::int64_t n = 0;
  // Saving a flow means deleting by issue type and then inserting. The other order would remove
  // the new blocks as well, since both sets share the key "bug".
  ASSERT_FALSE(blocks.DeleteByIssueTypeKey("bug", &n));
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(blocks.Inserts(now));
  ASSERT_FALSE(blocks.GetsByIssueTypeKey("bug", got));
  EXPECT_EQ(got.size(), 2u);
  // An empty key deletes nothing.
  EXPECT_TRUE(connectors.DeleteByIssueTypeKey("", &n));
  EXPECT_TRUE(blocks.DeleteByIssueTypeKey("", &n));
  // The refusal is reported as an error, not as a count of 0, and both blocks must still be there.
  ASSERT_FALSE(blocks.GetsByIssueTypeKey("bug", got));
  EXPECT_EQ(got.size(), 2u);
}

MORVANE_DAO_SUITE(FormsRulesFlows);

}  // namespace
}  // namespace morvane::dao
