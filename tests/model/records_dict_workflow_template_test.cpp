// Project dictionaries, reports and workflow, and project templates: defaults,
// unique indexes, the tables that are read but never created, and the JSON form.
#include <gtest/gtest.h>

#include "records_fixture.hpp"

namespace morvane::test {
namespace {

using RecordsDict = RecordsTest;

// Checks project dictionary, report, workflow and template records from three sides: which
// repeated rows the unique indexes refuse, what an insert stores for members left unset, and which
// keys the JSON form shows. The suite names are aliases of RecordsTest, so its SetUp has migrated
// the tables before a test body runs. Q then reads stored values by plain SQL, and JsonOf parses
// the encoded record, so a check there does not depend on key order.
TEST_F(RecordsDict, GrantsPlacementsAndColumnsAreUniqueWhileMembershipsAndVersionNamesRepeat) {
  model::ProjectRoleRelation grant;
  grant.ProjectID = 1;
  grant.RoleID = 2;
  grant.PermKey = "issue.add";
  model::ProjectIssueFormLayout place;
  place.ProjectID = 1;
  place.IssueTypeKey = "bug";
  place.FormType = "create";
  place.TabID = 3;
  place.FieldID = 4;
  model::ProjectCustomDictAttribute attr;
  attr.TableID = 1;
  attr.Field = "field_text_1";
  attr.Title = "Name";
  // A non-empty text must be valid JSON here, or the column refuses the first insert and the case
  // says nothing about duplicates.
  attr.Options = "[]";
  attr.Props = "{}";
  model::ProjectUserRole member;
  member.ProjectID = 1;
  member.UserID = 2;
  member.RoleID = 3;
  model::ProjectVersion version;
  version.ProjectID = 1;
  version.Name = "1.0";
  model::ProjectStatusFlowNode node;
  node.ProjectID = 1;
  // The node id takes no part in the refusal: the unique index p_key_status covers the project,
  // the issue type and the status.
  node.NodeId = "n1";
  node.IssueTypeKey = "bug";
  node.StatusKey = "open";
  model::ProjectStatusFlowEdge edge;
  edge.ProjectID = 1;
  edge.IssueTypeKey = "bug";
  edge.SourceID = "n1";
  edge.TargetID = "n2";
  model::ProjectDayStatistic day;
  day.ProjectID = 1;
  day.Date = "2024-03-01";
  model::ProjectSprintDayStatistic sprint_day;
  sprint_day.SprintId = 1;
  sprint_day.Date = "2024-03-01";
  model::ProjectTplRoleRelation tpl_grant;
  tpl_grant.ProjectTplID = 1;
  tpl_grant.RoleID = 2;
  tpl_grant.PermKey = "issue.add";

  // Dup copies its record when it is called, so every member must be set before this point. The
  // flag tells whether the second copy must fail with error 1062. If a first insert fails,
  // ExpectDuplicates returns and the remaining cases do not run.
  ExpectDuplicates(db(), {
      Dup("project_role_relation", grant, true),
      Dup("project_issue_form_layout", place, true),
      Dup("project_custom_dict_attribute", attr, true),
      Dup("project_user_role", member, false),
      Dup("project_version", version, false),
      Dup("project_status_flow_node", node, true),
      Dup("project_status_flow_edge", edge, false),
      Dup("project_day_statistic", day, true),
      Dup("project_sprint_day_statistic", sprint_day, true),
      Dup("project_tpl_role_relation", tpl_grant, true),
  });
}

TEST_F(RecordsDict, MilestoneAndRoleAnswersCarryTheirExtraKeys) {
  model::ProjectMilestone ms;
  ms.Name = "M1";
  ms.DeletedAt = 9;
  ms.CreatedAtText = "2024-03-01 08:00:00";
  auto jm = JsonOf(ms);
  EXPECT_FALSE(jm.contains("deleted_at"));
  EXPECT_EQ(jm.at("created_at_text"), "2024-03-01 08:00:00");
  EXPECT_EQ(model::ProjectMilestone::NName(), "name");
  // N maps a pointer to a member to its column name, so a renamed member breaks the build instead
  // of leaving a stale string.
  EXPECT_EQ(model::ProjectMilestone::N(&model::ProjectMilestone::OrderWeight), "order_weight");

  model::ProjectRole role;
  role.Name = "Leader";
  auto jr = JsonOf(role);
  // A list that was never set is written as null, and its key stays: at() throws on a missing key.
  EXPECT_TRUE(jr.at("member_id_arr").is_null());
  EXPECT_TRUE(jr.at("perm_info_arr").is_null());
  role.MemberIdArr = std::vector<std::uint64_t>{3, 1};
  // emplace creates the list inside the optional and returns it, so the permission goes straight
  // into the new list.
  role.PermInfoArr.emplace().push_back(model::ProjectPermission{});
  role.PermInfoArr->back().Key = "issue.add";
  jr = JsonOf(role);
  EXPECT_EQ(jr.at("member_id_arr"), boost::json::parse("[3,1]"));
  EXPECT_EQ(jr.at("perm_info_arr").as_array().at(0).at("key"), "issue.add");

  // A label category's label ids are a JSON-valued column; a stored empty list reads back empty.
  model::ProjectCategoryLabel cat;
  cat.Name = "Kinds";
  ASSERT_FALSE(db().Insert(cat));
  EXPECT_EQ(Q("SELECT label_id_arr FROM project_category_label"), "[]");
  model::ProjectCategoryLabel back;
  ASSERT_FALSE(orm::From<model::ProjectCategoryLabel>(db()).First(back));
  EXPECT_TRUE(back.LabelIdArr.empty());
  EXPECT_EQ(JsonOf(back).at("label_id_arr"), boost::json::array());
}

TEST_F(RecordsDict, DictionaryColumnWithoutOptionsIsStoredWithNullJsonText) {
  model::ProjectCustomDictAttribute attr;
  attr.TableID = 1;
  attr.Field = "field_text_1";
  attr.Title = "Name";
  ASSERT_FALSE(db().Insert(attr));
  // Each IS NULL yields 1, so "11" means that both columns are NULL. The empty string is not valid
  // JSON, so it is stored as NULL and comes back as an empty string.
  EXPECT_EQ(Q("SELECT CONCAT(options IS NULL, props IS NULL) FROM project_custom_dict_attribute"), "11");
  model::ProjectCustomDictAttribute back;
  ASSERT_FALSE(orm::From<model::ProjectCustomDictAttribute>(db()).First(back));
  EXPECT_EQ(back.Options, "");
  EXPECT_EQ(back.Props, "");

  // Text that is not JSON is still refused by the column.
  model::ProjectCustomDictAttribute bad = attr;
  // The copy carries the ID that the first insert filled in. Without the reset, a primary key
  // clash could fail the insert and hide the reason tested here.
  bad.ID = 0;
  // The field name has to change too, because table_id and field together are unique.
  bad.Field = "field_text_2";
  bad.Options = "a,b";
  EXPECT_TRUE(db().Insert(bad));
}

using RecordsWorkflow = RecordsTest;

TEST_F(RecordsWorkflow, StatisticsRowStoresZeroCountsAndEmptyIdLists) {
  model::ProjectDayStatistic day;
  day.ProjectID = 7;
  // The ids go in as 3, 1 and are expected as [3,1]: the list keeps its order and is not sorted.
  day.DoneIssues.push_back(3);
  day.DoneIssues.push_back(1);
  ASSERT_FALSE(db().Insert(day));
  // done_issues holds the two ids, while un_done_issues was never set and is still stored as []
  // rather than NULL. The counts stay 0, since the insert does not derive them from the lists.
  EXPECT_EQ(Q("SELECT CONCAT(count, '/', done_count, '/', un_done_count, '/', delay_count, '/', done_issues, '/', "
              "un_done_issues) FROM project_day_statistic"), "0/0/0/0/[3,1]/[]");
  EXPECT_GT(day.CreatedAt, 0);
}

TEST_F(RecordsWorkflow, ReportPagesKeepDeletedAtInJsonWhileRulesAndJobsLeaveItOut) {
  model::ProjectReport report;
  report.Name = "Weekly";
  // A non-zero value, so that the checks tell a shown key from a hidden one; reports, data sources
  // and charts show it.
  report.DeletedAt = 3;
  report.CreateByUser.Username = "ann";
  auto jp = JsonOf(report);
  EXPECT_EQ(jp.at("deleted_at"), 3);
  EXPECT_EQ(jp.at("create_by_user").at("username"), "ann");
  EXPECT_EQ(jp.at("cover_url"), "");
  model::ProjectDatasource source;
  source.DeletedAt = 4;
  EXPECT_EQ(JsonOf(source).at("deleted_at"), 4);
  model::ProjectChart chart;
  chart.DeletedAt = 5;
  EXPECT_EQ(JsonOf(chart).at("deleted_at"), 5);
  EXPECT_EQ(model::ProjectChart::NDescription(), "description");
  EXPECT_EQ(model::ProjectDatasource::NName(), "name");
  EXPECT_EQ(model::ProjectReport::NName(), "name");

  model::ProjectRule rule;
  rule.DeletedAt = 6;
  // The first emplace creates the optional list, and emplace_back adds a trigger to it and returns
  // it for naming.
  rule.Triggers.emplace().emplace_back().Name = "on change";
  auto jr = JsonOf(rule);
  EXPECT_FALSE(jr.contains("deleted_at"));
  EXPECT_EQ(jr.at("triggers").as_array().at(0).at("name"), "on change");
  EXPECT_FALSE(jr.at("triggers").as_array().at(0).as_object().contains("deleted_at"));
  model::ProjectAutorun job;
  job.DeletedAt = 7;
  EXPECT_FALSE(JsonOf(job).contains("deleted_at"));
  EXPECT_TRUE(JsonOf(job).contains("update_user"));
}

TEST_F(RecordsWorkflow, FlowDiagramsAndColumnListingsUseTheirOwnKeys) {
  model::ProjectStatusFlowNode node;
  // The same member has two names: zIndex in JSON and z_index as the column. Code that builds SQL
  // needs the second one.
  node.ZIndex = 4;
  auto jn = JsonOf(node);
  EXPECT_EQ(jn.at("zIndex"), 4);
  EXPECT_FALSE(jn.contains("z_index"));
  EXPECT_EQ(model::ProjectStatusFlowNode::N(&model::ProjectStatusFlowNode::ZIndex), "z_index");
  model::ProjectStatusFlowEdge edge;
  edge.ZIndex = 2;
  EXPECT_EQ(JsonOf(edge).at("zIndex"), 2);

  model::DbTableFields tf;
  tf.Table = "issue";
  tf.Columns.emplace_back();
  tf.Columns.back().Field = "id";
  tf.Columns.back().Extra = "auto_increment";
  auto jt = JsonOf(tf);
  EXPECT_EQ(jt.at("table"), "issue");
  const auto& col = jt.at("columns").as_array().at(0).as_object();
  EXPECT_EQ(col.at("field"), "id");
  EXPECT_EQ(col.at("Extra"), "auto_increment");
  for (const char* key : {"type", "collation", "null", "key", "default", "privileges", "comment"})
    EXPECT_TRUE(col.contains(key)) << key;
  // Nine keys are field, Extra and the seven of the loop; the size shows that there are no others.
  EXPECT_EQ(col.size(), 9u);

  // A rule condition with its group, as the rule runner decodes it from the trigger shapes.
  model::ProjectRuleCondition cond;
  // Decode returns an error that is false on success. Keys missing from the text, such as
  // shape_id, do not make it fail.
  ASSERT_FALSE(orm::json::Decode(
      R"({"id":1,"is_group":1,"type":"group","embedded":[{"id":2,"field":"status_key","opt":"=","value":"done"}]})",
      cond));
  // Has to be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(cond.Embedded.size(), 1u);
  EXPECT_EQ(cond.Embedded[0].Field, "status_key");
  EXPECT_EQ(model::ProjectRuleCondition::N(&model::ProjectRuleCondition::ShapeID), "shape_id");
}

TEST_F(RecordsWorkflow, TriggerShapesAreReadFromATableTheSchemaDoesNotCreate) {
  EXPECT_EQ(model::ProjectRuleTriggerShape::N(&model::ProjectRuleTriggerShape::TriggerID), "trigger_id");
  std::vector<model::ProjectRuleTriggerShape> shapes;
  // The failed query is reported through the returned error and leaves the list empty; nothing is
  // thrown.
  orm::Error err = orm::From<model::ProjectRuleTriggerShape>(db()).Where("trigger_id = ?", 1).Find(shapes);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.server_errno(), 1146u) << err.message();  // no such table
  EXPECT_TRUE(shapes.empty());
}

using RecordsTemplate = RecordsTest;

TEST_F(RecordsTemplate, TemplateModuleAndFilterTakeTheirDefaultsAndStamps) {
  model::ProjectTemplate tpl;
  tpl.Name = "Scrum";
  ASSERT_FALSE(db().Insert(tpl));
  EXPECT_EQ(tpl.AvatarType, "text");
  // Rule ids are plain text written by the code, not a JSON-valued column.
  EXPECT_EQ(Q("SELECT CONCAT('[', rule_id_json, ']', avatar_type, issue_type_json) FROM project_template"), "[]text[]");
  auto jt = JsonOf(tpl);
  EXPECT_FALSE(jt.contains("deleted_at"));
  EXPECT_EQ(jt.at("rule_id_json"), "");

  model::ProjectTplModule mod;
  mod.Name = "Core";
  ASSERT_FALSE(db().Insert(mod));
  // The insert sets the stamp in the object, and the query after it confirms the stored one.
  EXPECT_GT(mod.CreatedAt, 0u);
  EXPECT_EQ(Q("SELECT created_at > 0 FROM project_tpl_module"), "1");

  model::ProjectTplFilter filter;
  filter.Name = "open";
  model::IssueCondition c;
  c.Name = "status_key";
  c.Operator = "in";
  c.Value = "open";
  // Only Conditions is filled; Orders stays unset, to show below that it comes back as an empty
  // array.
  filter.Conditions.push_back(c);
  ASSERT_FALSE(db().Insert(filter));
  model::ProjectTplFilter back;
  ASSERT_FALSE(orm::From<model::ProjectTplFilter>(db()).First(back));
  auto jf = JsonOf(back);
  EXPECT_FALSE(jf.contains("deleted_at"));
  // Both sides are parsed, so key order and spacing do not matter. The group, which was never set,
  // survives the round trip through the column as null.
  EXPECT_EQ(jf.at("conditions"), boost::json::parse(
      R"([{"id":"","logic":"","name":"status_key","operator":"in","value":"open","is_advance_query":0,)"
      R"("is_system":0,"group":null,"is_group":0}])"));
  EXPECT_EQ(jf.at("orders"), boost::json::array());
}

}  // namespace
}  // namespace morvane::test
