// Tables, defaults, the insert hook and the JSON form of the issue and project
// records, on the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "records/all.hpp"
#include "records_fixture.hpp"

namespace morvane::test {
namespace {

// Compares the schema that the migration creates with the declarations, then checks inserts,
// defaults, deletes and the JSON form of issue and project records. This fixture turns off the
// migration in SetUp, so its test can run Migrate itself and look at the list of applied steps;
// the other suites are aliases of RecordsTest and start with the tables in place. Expected values
// are checked against the server through Q, apart from the mapper, and against the object that an
// insert has filled.
class RecordsSchema : public RecordsTest {
 protected:
  // The constructor runs before SetUp, so the flag is cleared in time; setting it in the test body
  // would be too late.
  RecordsSchema() { migrate_ = false; }

  // The last argument is spliced in as an SQL expression, so a caller can pass
  // IFNULL(column_default, '-') as well as a plain column name. DATABASE() limits the search to
  // the connection's own schema.
  std::string Column(const std::string& table, const std::string& column, const std::string& what) {
    return Q("SELECT " + what + " FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = '" +
             table + "' AND column_name = '" + column + "'");
  }
  // The statistics view has one row for each column of an index, so callers pass an aggregate to
  // get a single value for a composite index.
  std::string Index(const std::string& table, const std::string& index, const std::string& what) {
    return Q("SELECT " + what + " FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = '" +
             table + "' AND index_name = '" + index + "'");
  }
};

TEST_F(RecordsSchema, EveryTableIsCreatedAsDeclaredAndASecondMigrationChangesNothing) {
  const auto tables = ProjectWorldTables();
  // Pins the length of the list: a table added to ProjectWorldTables needs this number raised too.
  ASSERT_EQ(tables.size(), 63u);
  std::vector<std::string> applied;
  orm::Error err = orm::Migrate(db(), tables, &applied);
  ASSERT_FALSE(err) << err.message();
  // One applied step for each table, so columns and indexes come with the creation and not as
  // steps of their own.
  EXPECT_EQ(applied.size(), tables.size());

  std::vector<std::string> names;
  ASSERT_FALSE(db().TableNames(names));
  std::set<std::string> want;
  for (const auto* t : tables) want.insert(std::string(t->table));
  // Compared as sets, so the order does not matter, but a missing or an additional table fails.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);

  // Each table has the declared columns in declaration order, and is listed for
  // the schema creation of a new installation.
  const auto all = model::AllTables();
  // Joins the declared column names with commas, leaving out fields that are not columns, and
  // compares them with the server's list in ordinal position. A field moved within a declaration
  // therefore counts as a difference.
  for (const auto* t : tables) {
    std::string cols;
    for (const auto& f : t->fields)
      if (f.IsColumn()) cols += (cols.empty() ? "" : ",") + std::string(f.column);
    EXPECT_EQ(Q("SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) FROM information_schema.columns "
                "WHERE table_schema = DATABASE() AND table_name = '" + std::string(t->table) + "'"),
              cols) << t->table;
    // Looks for the same Meta pointer, not for an equal table name, so AllTables has to return the
    // very object used here.
    EXPECT_NE(std::find(all.begin(), all.end(), t), all.end()) << t->table;
  }
  // The trigger shapes are read from a table that the schema does not create.
  EXPECT_EQ(model::ProjectRuleTriggerShape::Meta().table, "project_rule_trigger_shape");
  EXPECT_EQ(model::ProjectRuleTriggerShape::Meta().kind, orm::Kind::kValue);
  for (const auto* t : all) EXPECT_NE(t->table, "project_rule_trigger_shape");

  // In def, nullptr stands for a column without a default, which the query shows as "-", while the
  // text "NULL" is a default of NULL. Text defaults are expected with their quotes, as in
  // "'text'", and numbers without.
  struct ColumnCase { const char *table, *column, *type, *nullable, *def, *comment; };
  const ColumnCase columns[] = {
      {"issue", "start_date_time", "datetime", "YES", "NULL", ""},
      {"issue", "is_gant_hide", "tinyint(1)", "NO", nullptr, ""},
      {"issue", "weight", "bigint(20)", "NO", nullptr, "default order weight"},
      {"issue_comment", "reply_id", "int(10) unsigned", "YES", "0", "引用回复的id"},
      {"issue_comment", "content", "text", "YES", "NULL", "评论内容，使用markdown格式"},
      {"issue_field_custom_value", "value", "longtext", "YES", "NULL", ""},
      {"issue_filter", "is_system", "tinyint(1)", "NO", "2", ""},
      {"issue_moved_issue_key", "issue_id", "decimal(18,0)", "YES", "NULL", ""},
      {"project", "avatar_type", "varchar(64)", "YES", "'text'", "url|icon|emoji|text"},
      {"project", "status", "varchar(32)", "NO", "''", "项目状态"},
      {"project_option", "nearby_due_tip_time", "int(10) unsigned", "NO", "172800", "临近任务提示时间(单位秒),默认两天"},
      {"project_option", "user_avatar_style", "tinyint(1)", "YES", "1",
       "用户展示方式, 1:头像+显示名称, 2:头像+用户名, 3:仅显示名称, 4:仅用户名"},
      {"project_gantt_setting", "everyday_work_time", "varchar(100)", "YES", "'9:00-18:00'", "每天工作时间"},
      {"project_gantt_setting", "hide_issue_types", "varchar(512)", "YES", "NULL", "要隐藏的事项类型key以逗号分隔"},
      {"project_board_column", "filter", "varchar(5000)", "NO", "''", ""},
      {"project_notify_data", "user_type_arr", "longtext", "NO", nullptr, ""},
      {"project_file", "updated_at", "bigint(20)", "YES", "0", ""},
      {"project_datasource", "database", "varchar(32)", "YES", "NULL",
       "数据源使用数据库: 本地或外部数据库,空为本地数据库，否则为外部数据库"},
      {"project_tpl_module", "created_at", "int(10) unsigned", "YES", "NULL", ""},
  };
  for (const auto& c : columns) {
    // Adds the table and column to each failure message inside the loop; without it a failed
    // comparison would not tell which row it belongs to.
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_EQ(Column(c.table, c.column, "column_type"), c.type);
    EXPECT_EQ(Column(c.table, c.column, "is_nullable"), c.nullable);
    // IFNULL turns a missing default into "-", so it can be told apart from an empty result.
    EXPECT_EQ(Column(c.table, c.column, "IFNULL(column_default, '-')"), c.def ? c.def : "-");
    EXPECT_EQ(Column(c.table, c.column, "column_comment"), c.comment);
  }

  // The last member follows the server's flag: "0" is a unique index, "1" one that accepts
  // repeated values.
  struct IndexCase { const char *table, *index, *columns, *non_unique; };
  const IndexCase indexes[] = {
      {"issue", "no", "no", "1"},
      {"issue", "issue_assignee", "assignee_id", "1"},
      {"issue", "idx_issue_deleted_at", "deleted_at", "1"},
      {"issue_comment", "idx_issue_comment_reply_id", "reply_id", "1"},
      {"issue_field_custom_value", "union_issue_custom", "issue_id,field_id", "1"},
      {"issue_moved_issue_key", "uni_issue_moved_issue_key_old_issue_key", "old_issue_key", "0"},
      {"project", "uni_project_name", "name", "0"},
      {"project", "uni_project_key", "key", "0"},
      {"project_option", "uni_project_option_project_id", "project_id", "0"},
      {"project_sprint_weight", "sprint_id_order", "sprint_id,order", "0"},
      {"project_gantt_weight", "group_by_unique", "project_id,group_by,group_by_id,master_id", "0"},
      {"project_board", "test", "name", "1"},
      {"project_notify_data_tpl", "idx_d_l", "notify_data_id,lang", "0"},
      {"project_file", "uni_project_file_uuid", "uuid", "0"},
      {"project_file", "idx_project_file_is_deleted_dir_child", "is_deleted_dir_child", "1"},
      {"project_file_category", "pro_c", "project_id,key", "0"},
      {"project_user_role", "uid", "user_id", "1"},
      {"project_user_role", "user_id", "user_id", "1"},
      {"project_role_relation", "project_role_perm", "project_id,role_id,perm_key", "0"},
      {"project_issue_form_layout", "p_type_form_field", "project_id,issue_type_key,form_type,tab_id,field_id", "0"},
      {"project_custom_dict_attribute", "idx_table_id_field", "table_id,field", "0"},
      {"project_custom_dict_attribute", "idx_project_custom_dict_attribute_table_id", "table_id", "1"},
      {"project_day_statistic", "project_date", "project_id,date", "0"},
      {"project_status_flow_node", "p_key_status", "project_id,issue_type_key,status_key", "0"},
      {"project_tpl_role_relation", "project_role_perm", "project_tpl_id,role_id,perm_key", "0"},
  };
  for (const auto& c : indexes) {
    SCOPED_TRACE(std::string(c.table) + " " + c.index);
    // Joins the rows of one index in key order: union_issue_custom has issue_id first and field_id
    // second, giving "issue_id,field_id". The order matters, because a composite index serves
    // lookups from its leftmost column on.
    EXPECT_EQ(Index(c.table, c.index, "GROUP_CONCAT(column_name ORDER BY seq_in_index)"), c.columns);
    // The flag is the same on each row of an index, so MIN merely reduces the rows to one value.
    EXPECT_EQ(Index(c.table, c.index, "MIN(non_unique)"), c.non_unique);
  }
  // A table without indexes of its own has only its primary key.
  EXPECT_EQ(Q("SELECT COUNT(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema = DATABASE() "
              "AND table_name = 'project_mind_setting'"), "1");

  // Emptied first, so that steps recorded by the first run cannot be mistaken for steps of the
  // second.
  applied.clear();
  err = orm::Migrate(db(), tables, &applied);
  ASSERT_FALSE(err) << err.message();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(applied.empty()) << applied.front();
}

using RecordsIssue = RecordsTest;

TEST_F(RecordsIssue, NewIssueHoldsEmptyIdListsAndNullDateTimes) {
  model::Issue issue;
  issue.Summary = "first";
  issue.TypeKey = "task";
  issue.DueDateTime = orm::DateTime::FromUnix(1709280000);  // 2024-03-01T08:00:00Z
  issue.IsGantHide = true;
  // Insert changes the record as well as the table: the ID, the stamps and the id lists checked
  // below are filled in by it.
  ASSERT_FALSE(db().Insert(issue));
  ASSERT_GT(issue.ID, 0u);
  const char* lists[] = {"label_id_arr", "depend_id_arr", "effect_version_id_arr",
                         "fix_version_id_arr", "assistants_id_arr", "attachment_id_arr"};
  for (const auto* col : lists)
    EXPECT_EQ(Q(std::string("SELECT ") + col + " FROM issue WHERE id = " + std::to_string(issue.ID)), "[]") << col;
  // None of these lists was set, so the insert must also have turned them from absent to empty in
  // the object. Otherwise the JSON form further down would show null instead of [].
  EXPECT_FALSE(issue.LabelIdArr.IsAbsent());
  EXPECT_FALSE(issue.DependIdArr.IsAbsent());
  EXPECT_FALSE(issue.EffectVersionIdArr.IsAbsent());
  EXPECT_FALSE(issue.FixVersionIdArr.IsAbsent());
  EXPECT_FALSE(issue.AssistantsIdArr.IsAbsent());
  EXPECT_FALSE(issue.AttachmentIdArr.IsAbsent());
  EXPECT_EQ(issue.CreatedAt, issue.UpdatedAt);
  EXPECT_GT(issue.CreatedAt, 0u);

  // Zero date-times are stored as NULL and read back as zero.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM issue WHERE start_date_time IS NULL AND plan_start_date_time IS NULL "
              "AND plan_due_date_time IS NULL AND due_date_time = '2024-03-01 08:00:00'"), "1");
  model::Issue back;
  ASSERT_FALSE(orm::From<model::Issue>(db()).Where("id = ?", issue.ID).First(back));
  EXPECT_TRUE(back.StartDateTime.IsNull());
  EXPECT_EQ(back.DueDateTime, issue.DueDateTime);
  EXPECT_TRUE(back.IsGantHide);

  // The answer shows [] (never null), the flag as true, and no deleted_at.
  auto j = JsonOf(issue);
  for (const auto* col : lists) EXPECT_EQ(j.at(col), boost::json::array()) << col;
  EXPECT_EQ(j.at("is_gant_hide"), true);
  EXPECT_EQ(j.at("due_date_time"), "2024-03-01T08:00:00Z");
  EXPECT_EQ(j.at("no"), "");
  EXPECT_FALSE(j.contains("deleted_at"));
  // Every declared field has a key except deleted_at, hence the minus one. A further field hidden
  // from JSON would change this count.
  EXPECT_EQ(j.size(), model::Issue::Meta().fields.size() - 1);

  // deleted_at of an issue is an ordinary column: a delete removes the row.
  ASSERT_FALSE(db().Delete(back));
  EXPECT_EQ(Q("SELECT COUNT(*) FROM issue"), "0");
}

TEST_F(RecordsIssue, FilterTakesItsDefaultsAndCarriesItsConditionTree) {
  model::IssueFilter f;
  f.Name = "mine";
  model::IssueCondition c;
  c.Name = "status_key";
  c.Value = "open";
  // A group is itself a condition: it holds a logic word and a nested list. c is copied, so the
  // same condition appears at the top level and again inside the group.
  model::IssueCondition group;
  group.Logic = "or";
  group.IsGroup = 1;
  group.Group.emplace().push_back(c);
  f.Conditions.push_back(c);
  f.Conditions.push_back(group);
  f.Orders.push_back({"id", "desc"});
  ASSERT_FALSE(db().Insert(f));
  // The declared defaults 2 and 1 are checked in the object first, then in the row as "2/1".
  EXPECT_EQ(f.IsSystem, 2);
  EXPECT_EQ(f.Visible, 1);
  EXPECT_EQ(Q("SELECT CONCAT(is_system, '/', visible) FROM issue_filter"), "2/1");

  model::IssueFilter back;
  ASSERT_FALSE(orm::From<model::IssueFilter>(db()).First(back));
  // These two ASSERTs guard the indexing and the access to the optional list that follow.
  ASSERT_EQ(back.Conditions.size(), 2u);
  ASSERT_TRUE(back.Conditions[1].Group.has_value());
  EXPECT_EQ(back.Conditions[1].Group->at(0).Value, "open");
  EXPECT_EQ(back.Orders[0].Sort, "desc");

  back.ProjectName = "Alpha";
  auto j = JsonOf(back);
  EXPECT_EQ(j.at("project_name"), "Alpha");
  EXPECT_EQ(j.at("created_at_text"), "");
  EXPECT_EQ(j.at("conditions").as_array().at(1).at("group").as_array().at(0).at("name"), "status_key");
  EXPECT_EQ(j.at("orders"), boost::json::parse(R"([{"field":"id","sort":"desc"}])"));
  EXPECT_FALSE(j.contains("deleted_at"));
}

TEST_F(RecordsIssue, MovedIssueKeyIsUniqueAndWritesItsIdAsPkey) {
  model::IssueMovedIssueKey k;
  k.OldIssueKey = "OLD-1";
  k.IssueID = 12;
  ASSERT_FALSE(db().Insert(k));
  auto text = orm::json::Encode(k);
  EXPECT_NE(text.find("\"pkey\":" + std::to_string(k.ID)), std::string::npos) << text;
  EXPECT_NE(text.find("\"issue_id\":12"), std::string::npos) << text;
  // The search includes both quotes, so "issue_id" does not match; only a key named exactly id
  // would.
  EXPECT_EQ(text.find("\"id\""), std::string::npos) << text;

  // Only the old key is repeated and IssueID is left unset, so the refusal must come from the
  // unique index on old_issue_key.
  model::IssueMovedIssueKey again;
  again.OldIssueKey = "OLD-1";
  orm::Error err = db().Insert(again);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.server_errno(), 1062u) << err.message();
}

TEST_F(RecordsIssue, SecondRowsAreRefusedOnlyWhereAUniqueIndexSaysSo) {
  model::IssueFollow follow;
  follow.IssueID = 1;
  follow.UserID = 2;
  model::IssueFieldCustomValue value;
  value.IssueID = 1;
  value.ProjectID = 1;
  value.FieldID = 3;
  value.ValueType = "text";
  model::ProjectBacklogWeight backlog;
  backlog.ProjectID = 4;
  model::ProjectCloseWeight closed;
  closed.ProjectID = 4;
  // The index group_by_unique also covers master_id, which is left unset. A unique index accepts
  // repeated NULLs, so the refusal also shows that none of its four columns is stored as NULL.
  model::ProjectGanttWeight gantt;
  gantt.ProjectID = 4;
  gantt.GroupBy = "sprint";
  gantt.GroupByID = 5;
  model::ProjectSprintWeight sprint;
  sprint.ProjectID = 4;
  sprint.SprintID = 5;
  sprint.Order = "asc";
  // This table has no index besides its primary key, so a repeated project and setting key are
  // accepted.
  model::ProjectMindSetting mind;
  mind.ProjectID = 4;
  mind.SettingKey = "k";
  mind.SettingValue = "v";
  // Name and key each have a unique index of their own, so either one is enough to refuse the
  // copy; this case does not tell which did.
  model::Project project;
  project.Name = "Alpha";
  project.Key = "AL";
  model::ProjectNotifyDataTpl tpl;
  tpl.NotifyDataID = 1;
  tpl.Lang = "en";
  tpl.Subject = "s";
  ExpectDuplicates(db(), {
      Dup("issue_follow", follow, false),
      Dup("issue_field_custom_value", value, false),
      Dup("project_backlog_weight", backlog, true),
      Dup("project_close_weight", closed, true),
      Dup("project_gantt_weight", gantt, true),
      Dup("project_sprint_weight", sprint, true),
      Dup("project_mind_setting", mind, false),
      Dup("project", project, true),
      Dup("project_notify_data_tpl", tpl, true),
  });
}

using RecordsProject = RecordsTest;

TEST_F(RecordsProject, OptionsGanttSettingsAndBoardsTakeTheirDefaults) {
  model::ProjectOption opt;
  opt.ProjectID = 1;
  ASSERT_FALSE(db().Insert(opt));
  EXPECT_EQ(opt.DefaultIssueTypeKey, "task");
  EXPECT_EQ(opt.IsStrictStatusFlow, 2);
  EXPECT_EQ(opt.IsDisplayOverdue, 1);
  EXPECT_EQ(opt.UserAvatarStyle, 1);
  EXPECT_EQ(opt.IsNearbyDueTip, 1);
  EXPECT_EQ(opt.NearbyDueTipTime, 172800u);
  // Reads the row as well, since the object could show defaults that were not stored.
  // display_fields was never set and is stored as [].
  EXPECT_EQ(Q("SELECT CONCAT(default_issue_type_key, '/', is_display_overdue, '/', nearby_due_tip_time, '/', "
              "display_fields) FROM project_option"), "task/1/172800/[]");

  model::ProjectGanttSetting gantt;
  gantt.ProjectID = 1;
  // The list goes into a text column as JSON, so one entry is stored as ["bug"], not as the bare
  // word.
  gantt.HideIssueTypes.push_back("bug");
  ASSERT_FALSE(db().Insert(gantt));
  EXPECT_EQ(gantt.EverydayWorkTime, "9:00-18:00");
  EXPECT_EQ(gantt.WorkingUnit, "day");
  EXPECT_EQ(gantt.Currency, "rmb");
  EXPECT_EQ(gantt.IsValidDate, 1);
  EXPECT_EQ(Q("SELECT CONCAT(everyday_work_time, '/', working_unit, '/', currency, '/', hide_issue_types) "
              "FROM project_gantt_setting"), "9:00-18:00/day/rmb/[\"bug\"]");
  EXPECT_EQ(JsonOf(gantt).at("hide_issue_types"), boost::json::parse(R"(["bug"])"));

  model::ProjectBoard board;
  board.Name = "Board";
  ASSERT_FALSE(db().Insert(board));
  EXPECT_EQ(board.RangeType, "all");
  EXPECT_EQ(board.IsSystem, 2u);
  EXPECT_EQ(board.IsDefault, 2u);
  // Set after the insert and only in the object, to give the JSON check a non-zero value to hide.
  board.DeletedAt = 8;
  EXPECT_FALSE(JsonOf(board).contains("deleted_at"));
  EXPECT_EQ(model::ProjectBoard::NRangeData(), "range_data");
  EXPECT_EQ(model::ProjectBoard::NIsFilterBacklog(), "is_filter_backlog");

  // Empty texts of NOT NULL columns with an empty default are accepted.
  model::ProjectBoardColumn column;
  column.Name = "To do";
  ASSERT_FALSE(db().Insert(column));
  // Each pair of brackets encloses one column, so "[][][]" means three empty strings; a NULL would
  // make the whole result NULL.
  EXPECT_EQ(Q("SELECT CONCAT('[', filter, '][', order_by, '][', sort, ']') FROM project_board_column"), "[][][]");
  column.DeletedAt = 8;
  EXPECT_FALSE(JsonOf(column).contains("deleted_at"));
}

TEST_F(RecordsProject, ProjectLoadsItsRolesAndLeavesDeletedAtOutOfJson) {
  model::Project p;
  p.Name = "Alpha";
  p.Key = "AL";
  ASSERT_FALSE(db().Insert(p));
  EXPECT_EQ(p.AvatarType, "text");
  EXPECT_EQ(Q("SELECT CONCAT('[', status, '][', progress_description, ']') FROM project"), "[][]");
  for (const char* name : {"Leader", "Member"}) {
    model::ProjectRole r;
    // Uses the ID that the insert above wrote into p; without it the roles would not belong to
    // this project.
    r.ProjectID = p.ID;
    r.Name = name;
    ASSERT_FALSE(db().Insert(r));
  }
  // A role of another project id, which the preload below must leave out: the table holds three
  // roles and two are expected.
  model::ProjectRole other;
  other.ProjectID = p.ID + 1;
  ASSERT_FALSE(db().Insert(other));

  // p was not loaded with its roles, so the key shows an empty array although the table already
  // holds two of them.
  auto j = JsonOf(p);
  EXPECT_EQ(j.at("project_roles"), boost::json::array());
  EXPECT_FALSE(j.contains("deleted_at"));
  EXPECT_EQ(j.at("avatar_type"), "text");

  model::Project back;
  // Preload names the member to fill and runs along with the read. The size is asserted first
  // because the next line takes the second role.
  ASSERT_FALSE(orm::From<model::Project>(db()).Preload("ProjectRoles").First(back));
  ASSERT_EQ(back.ProjectRoles.size(), 2u);
  EXPECT_EQ(JsonOf(back).at("project_roles").as_array().at(1).at("name"), "Member");
}

TEST_F(RecordsProject, SprintAndNotifyTemplateKeepTheirOwnJsonKeys) {
  model::ProjectSprint sprint;
  sprint.Name = "S1";
  // Set before the insert, which still succeeds. Unlike boards, projects and issues, a sprint
  // shows this value in its JSON form.
  sprint.DeletedAt = 5;
  ASSERT_FALSE(db().Insert(sprint));
  EXPECT_EQ(sprint.OrderField, "id");
  EXPECT_EQ(sprint.Sort, "desc");
  auto js = JsonOf(sprint);
  EXPECT_EQ(js.at("deleted_at"), 5);
  EXPECT_EQ(model::ProjectSprint::NName(), "name");
  EXPECT_EQ(model::ProjectSprint::NDescription(), "description");

  model::ProjectNotifyDataTpl tpl;
  tpl.Subject = "Issue changed";
  tpl.Body = "<p>body</p>";
  auto jt = JsonOf(tpl);
  EXPECT_EQ(jt.at("Subject"), "Issue changed");
  EXPECT_EQ(jt.at("Body"), "<p>body</p>");
  // JSON keys are case sensitive, so this shows that the capitalised key replaces the lower case
  // one and is not written beside it.
  EXPECT_FALSE(jt.contains("subject"));
  EXPECT_FALSE(jt.contains("body"));

  model::ProjectNotifyData data;
  data.Title = "Changed";
  auto jd = JsonOf(data);
  EXPECT_EQ(jd.at("title"), "Changed");
  // A list that was never set is absent: null in JSON, unlike a stored empty list.
  EXPECT_TRUE(jd.at("user_type_arr").is_null());
}

TEST_F(RecordsProject, DeletedDocumentStaysWithItsDeletionTimeAndIsNoLongerRead) {
  model::ProjectFile file;
  file.ProjectID = 1;
  file.Name = "plan.md";
  file.Uuid = "u-1";
  ASSERT_FALSE(db().Insert(file));
  model::ProjectFile kept;
  kept.ProjectID = 1;
  // The uuid has a unique index, so the two files need different values for the second insert to
  // succeed.
  kept.Uuid = "u-2";
  ASSERT_FALSE(db().Insert(kept));

  ASSERT_FALSE(db().Delete(file));
  // Plain SQL still counts both rows: the delete only stamps deleted_at. An issue behaves
  // differently, since its delete removes the row.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM project_file"), "2");
  EXPECT_EQ(Q("SELECT deleted_at > 0 FROM project_file WHERE uuid = 'u-1'"), "1");
  std::vector<model::ProjectFile> rows;
  // The condition matches both files, so the deleted one is left out by the mapper itself and
  // callers need no condition on deleted_at.
  ASSERT_FALSE(orm::From<model::ProjectFile>(db()).Where("project_id = ?", 1).Find(rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Uuid, "u-2");
  EXPECT_FALSE(JsonOf(rows[0]).contains("deleted_at"));
}

}  // namespace
}  // namespace morvane::test
