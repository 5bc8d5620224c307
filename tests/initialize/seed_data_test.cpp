// The seeded dictionaries, field catalogue and form layouts, rule commands,
// permission keys and roles, widgets, storage profiles and notification scheme
// of a new installation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "initialize/install_context.hpp"
#include "initialize/seed_fields.hpp"
#include "install_fixture.hpp"
#include "utils/translate.hpp"

namespace morvane::test {
namespace {

// Expected wording is looked up in the tested language, so an expectation follows the install
// language instead of fixing one text. A comparison through it proves that the right key was used,
// not what the wording is.
std::string T(const char* key, const std::string& lang) { return utils::Translate2(key, lang); }

// Offers two ways to drive the seeding by hand: SeedAgain repeats the whole run over a database
// that Fresh has filled, while Context stops after the tables exist, so that a test can call
// single seeding steps and look between them.
class SeedData : public Install {
 protected:
  // A seeding run over the installed database, as a re-run of the install would do it.
  std::string SeedAgain(const std::string& lang) {
    // This context never calls AutoMigrateTables, so the tables must already exist: call Fresh
    // first. The local stream holds the text of this run alone, which lets a test search it
    // without meeting output of the first install.
    initialize::_mysql m;
    std::ostringstream out;
    m.db = db_.get();
    m.out = &out;
    m.log = Run(lang).log;
    // InitData returns a value when it fails. The check does not end the helper, so the text is
    // still returned and the caller's own expectations run as well.
    EXPECT_FALSE(m.InitData(lang).has_value()) << ::testing::PrintToString(errors_);
    return Plain(out.str());
  }

  // Gives a context whose tables are migrated but hold no seeds from this helper. It is returned
  // by value with pointers into the fixture, so it must not be used after the test object is gone.
  initialize::_mysql Context() {
    initialize::_mysql m;
    m.db = db_.get();
    m.out = &console_;
    m.log = Run("en").log;
    m.AutoMigrateTables();
    EXPECT_EQ(m.err, "");
    // Messages of the migration are dropped here, so whatever infos_ holds afterwards comes from
    // the steps the test itself runs.
    infos_.clear();
    return m;
  }

  // A member rather than a local of Context, because the returned context keeps its address and
  // the seeding steps write to it later.
  std::ostringstream console_;
};

// The parameter is the install language. Plain SeedData tests stay outside the parameterised suite
// and choose their language themselves.
class SeedDataIn : public SeedData, public ::testing::WithParamInterface<const char*> {};

TEST_P(SeedDataIn, AFreshInstallHoldsEveryRowInTheInstallLanguage) {
  const std::string lang = GetParam();
  Fresh(lang);

  // Some counts follow from others. Eight issue types and gantt make nine layouts; each has a
  // create and an edit form, which gives 9 * 2 = 18 tabs. The placements are 8 * 2 * 14 + 2 * 13 =
  // 250, and eight events in two languages make 16 templates. A new issue type or form field
  // therefore changes several rows of this list.
  const std::pair<const char*, int> counts[] = {
      {"dict_issue_type", 8},          {"dict_issue_description_template", 3},
      {"dict_project_progress_description", 5}, {"dict_issue_complex", 4},
      {"dict_issue_status", 9},        {"dict_rule", 2},
      {"dict_rule_trigger", 4},        {"dict_state_flow_block", 8},
      {"dict_state_flow_connector", 0}, {"dict_issue_priority", 5},
      {"dict_issue_resolve", 10},      {"dict_field_main", 37},
      {"dict_field_type", 41},         {"dict_issue_ui_scheme", 1},
      {"dict_issue_ui_tab", 18},       {"dict_issue_ui", 250},
      {"dict_command", 22},            {"permission_global", 7},
      {"permission_global_role", 1},   {"permission_global_role_relation", 5},
      {"permission_global_user_role", 1}, {"project_permission", 19},
      {"main_widget", 4},              {"main_oss", 6},
      {"main_notify_scheme", 1},       {"main_notify_scheme_data", 8},
      {"main_notify_scheme_data_tpl", 16},
  };
  for (const auto& [table, n] : counts) EXPECT_EQ(Count(table), n) << table;

  // Issue types and the status flow every type starts from.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(order_weight, ':', `key`, ':', catalog, ':', icon) ORDER BY id) "
              "FROM dict_issue_type"),
            "0:task:Standard:BiTask,1:bug:Standard:MdBugReport,2:new_feature:Standard:MdAdd,"
            "3:improve:Standard:MdKeyboardArrowUp,4:child_task:Standard:LuTextQuote,"
            "5:user_story:Scrum:MdWorkspacesOutline,6:tech_task:Scrum:HiOutlineWrenchScrewdriver,"
            "7:epic:Scrum:MdChangeHistory");
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', description) FROM dict_issue_type WHERE `key` = 'bug'"),
            T("Dict.IssueTypeBug", lang) + "|" + T("Dict.IssueTypeBugDescription", lang));
  // The two flags are printed side by side, is_un_done first: "doing:10" is an open status and
  // "complete:01" a finished one. Sorting by id after order_weight keeps the order fixed if two
  // weights are equal.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(`key`, ':', is_un_done, is_done) ORDER BY order_weight, id) "
              "FROM dict_issue_status"),
            "not_start:10,pending:10,doing:10,delay:10,pause:10,near_complete:10,complete:01,reopen:10,close:01");
  EXPECT_EQ(Q("SELECT CONCAT(color, '|', bg_color, '|', border_color) FROM dict_issue_status WHERE `key` = 'doing'"),
            "#0958d9|#e6f4ff|rgb(145, 202, 255)");
  EXPECT_EQ(Q("SELECT name FROM dict_issue_status WHERE `key` = 'near_complete'"), T("Dict.StatusNearComplete", lang));
  // Each type starts with one block, whose block_id is -1 and whose status_key is empty, hence the
  // two colons in "task:-1::4:555:60". The empty key must not be NULL: CONCAT would then give NULL
  // and GROUP_CONCAT would leave the row out.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(issue_type_key, ':', block_id, ':', status_key, ':', z_index, ':', "
              "position_x, ':', position_y) ORDER BY id) FROM dict_state_flow_block"),
            "task:-1::4:555:60,bug:-1::4:555:60,new_feature:-1::4:555:60,improve:-1::4:555:60,"
            "child_task:-1::4:555:60,user_story:-1::4:555:60,tech_task:-1::4:555:60,epic:-1::4:555:60");
  // The two workflow rules, each with its two visual triggers.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(r.name, '>', t.name, ':', t.editor, ':', t.enable) ORDER BY t.id "
              "SEPARATOR '|') FROM dict_rule r JOIN dict_rule_trigger t ON t.dict_rule_id = r.id"),
            T("Dict.WorkflowDefaultRule", lang) + ">" + T("Dict.WorkflowDefaultTrigger1", lang) + ":visual:1|" +
                T("Dict.WorkflowDefaultRule", lang) + ">" + T("Dict.WorkflowDefaultTrigger2", lang) + ":visual:1|" +
                T("Dict.WorkflowScrumRule", lang) + ">" + T("Dict.WorkflowScrumTrigger1", lang) + ":visual:1|" +
                T("Dict.WorkflowScrumRule", lang) + ">" + T("Dict.WorkflowScrumTrigger2", lang) + ":visual:1");
  // Ten rows, but the weights jump from 5 to 7, so a weight cannot be derived from a row's
  // position.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(order_weight ORDER BY id) FROM dict_issue_resolve"), "1,2,3,4,5,7,8,9,10,11");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(`key`, ':', color) ORDER BY order_weight) FROM dict_issue_priority"),
            "low:rgb(156 163 175),normal:rgb(30 41 59),high:rgb(253 186 116),import:rgb(251 146 60),"
            "urgent:rgb(248 113 113)");
  // Five colours come back, as many as the table has rows, so the filter also shows that all of
  // them share the text colour. The first and the last have the same background.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(background_color ORDER BY order_weight) FROM dict_project_progress_description "
              "WHERE color = '#1E1F21'"),
            "#58a182,#f1bd6c,#de5f73,#3f6ac4,#58a182");
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', content, '|', created, '|', updated) FROM dict_issue_description_template "
              "ORDER BY id LIMIT 1"),
            T("Dict.IssueDescriptionTemplateDefault", lang) + "|" +
                T("Dict.IssueDescriptionTemplateDefaultContent", lang) + "|0|0");
  EXPECT_EQ(Q("SELECT CONCAT(`key`, ':', color) FROM dict_issue_complex WHERE order_weight = 3"),
            "heavy_work:rgb(234 88 12)");

  // The field catalogue: ids 1 to 37 in table order, titles from the issue record's field names.
  EXPECT_EQ(Q("SELECT CONCAT(MIN(id), '-', MAX(id), ':', MIN(width), '-', MAX(width)) FROM dict_field_main"),
            "1-37:180-180");
  // One row is checked in full. After the default "pending" and its type "string", "111" is
  // is_drag, is_query and is_board_column_query; after the operators come is_sort 1, order_weight
  // 3 and default_length 120.
  EXPECT_EQ(Q("SELECT CONCAT(id, '|', title, '|', type, '|', default_value, '|', default_value_type, '|', is_drag, "
              "is_query, is_board_column_query, '|', query_operator, '|', is_sort, '|', order_weight, '|', "
              "default_length) FROM dict_field_main WHERE name = 'resolve_key'"),
            "7|" + T("Field.ResolveKey", lang) + "|DictIssueResolution|pending|string|111|=,!=,in,not in|1|3|120");
  EXPECT_EQ(Q("SELECT title FROM dict_field_main WHERE id = 1"), T("Field.ID", lang));
  // Without this, the comparison above would also pass if the lookup and the stored title were
  // both empty.
  EXPECT_FALSE(T("Field.ID", lang).empty());
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(name ORDER BY id) FROM dict_field_main WHERE id > 34"),
            "source,created_at,updated_at");
  // Each comparison counts as 1 or 0 in the sum. 17 and 24 add up to the 41 types, so no row falls
  // outside the two groups.
  EXPECT_EQ(Q("SELECT CONCAT(SUM(is_custom = 1 AND id <= 17), ':', SUM(is_custom = 2 AND id > 17)) FROM dict_field_type"),
            "17:24");
  // The brackets make the blank at the end of the icon name visible; it is part of the expected
  // value.
  EXPECT_EQ(Q("SELECT CONCAT('[', icon, ']') FROM dict_field_type WHERE type = 'Switch'"), "[RxSwitch ]");
  EXPECT_EQ(Q("SELECT name FROM dict_field_type WHERE type = 'Vditor'"), T("FieldType.Vditor", lang));
  // Four columns run together without separators: id 1, name "default", is_system 1 and
  // order_weight 0.
  EXPECT_EQ(Q("SELECT CONCAT(id, name, is_system, order_weight) FROM dict_issue_ui_scheme"), "1default10");

  // The form layouts: two tabs per type with the given ids, 14 placements per form (13 for gantt).
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', issue_type_key, ':', form_type) ORDER BY id) FROM dict_issue_ui_tab "
              "WHERE id IN (1, 2, 17, 18)"),
            "1:task:create,2:task:edit,17:gantt:create,18:gantt:edit");
  // All 18 tabs share one name, so checking the name of a single tab on the next line covers the
  // rest.
  EXPECT_EQ(Q("SELECT COUNT(DISTINCT name) FROM dict_issue_ui_tab"), "1");
  EXPECT_EQ(Q("SELECT name FROM dict_issue_ui_tab WHERE id = 5"), T("Dict.IssueUITabNameMore", lang));
  // A field_id of 0 is what a layout gets when its column name has no definition, so finding none
  // here shows that the field catalogue was filled before the layouts were built.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_issue_ui WHERE field_id = 0 OR scheme_id <> 1 OR tab_id <> 0"), "0");
  // The inner join drops a placement whose definition does not exist, so a failed lookup would
  // show as a name missing from this list. Weights start at 0, and of the 13 fields only summary
  // is required.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(f.name, ':', u.order_weight, ':', u.required) ORDER BY u.id) "
              "FROM dict_issue_ui u JOIN dict_field_main f ON f.id = u.field_id "
              "WHERE u.issue_type_key = 'gantt' AND u.form_type = 'edit'"),
            "type_key:1:0,summary:0:1,sprint_id:2:0,module_id:3:0,milestone_id:4:0,start_date_time:5:0,"
            "due_date_time:6:0,priority_key:7:0,status_key:8:0,complex_key:9:0,progress:10:0,assignee_id:11:0,"
            "description:12:0");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(f.name ORDER BY u.id) FROM dict_issue_ui u JOIN dict_field_main f ON "
              "f.id = u.field_id WHERE u.issue_type_key = 'epic' AND u.form_type = 'create'"),
            "summary,type_key,priority_key,resolve_key,status_key,module_id,complex_key,label_id_arr,"
            "fix_version_id_arr,assignee_id,assistants_id_arr,start_date_time,due_date_time,description");

  // Rule commands, one per key; "depend " keeps its blank.
  EXPECT_EQ(Q("SELECT COUNT(DISTINCT cmd) FROM dict_command"), "22");
  // Six letters and the trailing blank make 7. Measuring the length catches a trimmed command even
  // where trailing blanks are hard to see.
  EXPECT_EQ(Q("SELECT LENGTH(cmd) FROM dict_command WHERE id = 9"), "7");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(cmd ORDER BY id) FROM dict_command WHERE is_work_flow_action = 0"),
            "user_add_role,user_remove_role,user_remove_project");
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', module) FROM dict_command WHERE cmd = 'http_request'"),
            T("Cmd.HttpRequest", lang) + "|global");

  // The administrator role, its five keys and its one holder.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', `key`) ORDER BY id) FROM permission_global"),
            "1:perm_global_manage_system,2:perm_global_manage_user,3:perm_global_manage_issue,"
            "4:perm_global_manage_project,5:perm_global_manage_org,6:perm_global_manage_report,"
            "7:perm_global_manage_document");
  EXPECT_EQ(Q("SELECT CONCAT(id, '|', name, '|', is_system) FROM permission_global_role"),
            "1|" + T("GlobalAdminRoleName", lang) + "|1");
  // Sorted by the relation's own id, this shows the order of insertion, which differs from the
  // order of the keys: org and project come before user. The report and document keys exist but
  // are not given to the role.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(perm_global_key ORDER BY id) FROM permission_global_role_relation WHERE role_id = 1"),
            "perm_global_manage_system,perm_global_manage_org,perm_global_manage_project,perm_global_manage_user,"
            "perm_global_manage_issue");
  EXPECT_EQ(Q("SELECT CONCAT(user_id, ':', role_id) FROM permission_global_user_role"), "1:1");
  EXPECT_EQ(Q("SELECT name FROM permission_global WHERE id = 6"), T("PermGlobalManagerReport", lang));

  // Project permission keys 1 to 19.
  EXPECT_EQ(Q("SELECT CONCAT(MIN(id), '-', MAX(id)) FROM project_permission"), "1-19");
  EXPECT_EQ(Q("SELECT CONCAT(`key`, '|', name) FROM project_permission WHERE id = 18"),
            "PermReport|" + T("Perm.PermReport", lang));

  // One widget in full.
  EXPECT_EQ(Q("SELECT CONCAT(id, '|', name, '|', module, '|', pic, '|', type, '|', status, '|', is_default, '|', "
              "required_param, '|', order_weight, '|', method, '|', parameter) FROM main_widget WHERE `key` = 'team_members'"),
            "2|" + T("Widget.TeamMembers", lang) + "|basic|assets/widgets/team.png|list|1|1|2|2||");

  // Storage profiles: the local one is 1, none carries credentials.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(id, ':', type, ':', order_weight, ':', is_system) ORDER BY id) FROM main_oss"),
            "1:local:0:1,2:qiniu:1:0,3:aliyun:2:0,4:tencent_cloud:3:0,5:huawei_cloud:4:0,6:amazon:5:0");
  // CONCAT gives NULL as soon as one argument is NULL, and NULL <> '' does not count as true.
  // Without IFNULL, a row with one credential set and another column unset would slip past this
  // check.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM main_oss WHERE CONCAT(IFNULL(access_key, ''), IFNULL(secret_key, ''), "
              "IFNULL(bucket, ''), IFNULL(domain, ''), IFNULL(endpoint, '')) <> ''"),
            "0");
  EXPECT_EQ(Q("SELECT name FROM main_oss WHERE type = 'huawei_cloud'"), T("Upload.HuaweiCLoud", lang));

  // The notification scheme: eight events of the scheme, an English and a Chinese template each.
  const std::string scheme = Q("SELECT id FROM main_notify_scheme");
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', is_system) FROM main_notify_scheme"),
            T("NotifyScheme.DefaultNotifySchemeName", lang) + "|1");
  // In this table tpl_id holds the id of the scheme, not of a template; the templates point back
  // to the event through notify_data_id.
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(event ORDER BY id) FROM main_notify_scheme_data WHERE tpl_id = " + scheme),
            "IssueAdd,IssueUpdate,IssueStatusUpdate,IssueLeaderAssign,IssueAssistantAssign,IssueDelete,"
            "IssueCommentAdd,IssueCommentDelete");
  EXPECT_EQ(Q("SELECT DISTINCT user_type_arr FROM main_notify_scheme_data"), R"(["assigner","reporter","follower"])");
  const std::string status_event = Q("SELECT id FROM main_notify_scheme_data WHERE event = 'IssueStatusUpdate'");
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(lang ORDER BY id) FROM main_notify_scheme_data_tpl WHERE notify_data_id = " +
              status_event),
            "en,zh_cn");
  // Both templates are stored whatever the install language is, so subject and body are compared
  // in the template's own language rather than in lang. The body must equal the shipped mail file
  // exactly.
  for (const char* tpl_lang : {"en", "zh_cn"}) {
    const std::string where =
        " FROM main_notify_scheme_data_tpl WHERE notify_data_id = " + status_event + " AND lang = '" + tpl_lang + "'";
    EXPECT_EQ(Q("SELECT subject" + where),
              "{{.DisplayName}} " + T("NotifyScheme.IssueStatusUpdate", tpl_lang) + ": {{.IssueNo}} {{.IssueTitle}}");
    const std::string body =
        ReadFile(RepoRoot() + "resource/lang/" + tpl_lang + "/mail_tpl/issue_status_update.html");
    // An unreadable file could otherwise match an empty body.
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(Q("SELECT body" + where), body);
  }
  // This subject is written out instead of being built with T, so a wrong or missing translation
  // cannot hide by appearing on both sides of the comparison.
  EXPECT_EQ(Q("SELECT subject FROM main_notify_scheme_data_tpl t JOIN main_notify_scheme_data d ON "
              "d.id = t.notify_data_id WHERE d.event = 'IssueAdd' AND t.lang = 'zh_cn'"),
            "{{.DisplayName}} 创建了事项: {{.IssueNo}} {{.IssueTitle}}");
  EXPECT_NE(out_.find("defaultNotifyScheme:"), std::string::npos);
}

// The language becomes the end of the test name, as in ".../zh_cn". Such names may hold only
// letters, digits and underscores, so a tag like "zh-cn" would need converting first.
INSTANTIATE_TEST_SUITE_P(Languages, SeedDataIn, ::testing::Values("en", "zh_cn"),
                         [](const auto& info) { return std::string(info.param); });

// Changes an installed database in several ways, seeds it again and checks which rows are
// restored, overwritten, left alone or removed.
TEST_F(SeedData, SeedingAgainKeepsTheDictionariesAndRewritesTheNotificationEvents) {
  Fresh("zh_cn");
  // Name, pic and order_weight are values the seed writes, while description is not, so the two
  // kinds can be told apart after the second run.
  ASSERT_EQ(tdb_.Execute("UPDATE main_widget SET name = 'x', pic = 'y', order_weight = 9, description = 'kept' "
                         "WHERE `key` = 'team_members'"),
            "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_state_flow_block WHERE issue_type_key = 'epic'"), "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_command WHERE cmd = 'follow'"), "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO main_notify_scheme (name, is_system) VALUES ('other', 0)"), "");
  // The subquery finds the scheme inserted just before, as it has the highest id. Its event lets
  // the test see what seeding does to rows of a scheme that it did not create.
  ASSERT_EQ(tdb_.Execute("INSERT INTO main_notify_scheme_data (tpl_id, event, user_type_arr) VALUES "
                         "((SELECT MAX(id) FROM main_notify_scheme), 'Custom', '[]')"),
            "");
  const char* unchanged[] = {"dict_issue_type", "dict_rule",       "dict_rule_trigger", "dict_field_main",
                             "dict_field_type", "dict_issue_ui",   "dict_issue_ui_tab", "permission_global",
                             "project_permission", "main_oss",     "permission_global_role_relation"};
  std::map<std::string, int> before;
  for (const char* t : unchanged) before[t] = Count(t);
  // Read after the custom event was added, so the limit covers that row too. Finding no id at or
  // below it later proves that the event rows were replaced, not updated in place.
  const std::string old_max_event = Q("SELECT MAX(id) FROM main_notify_scheme_data");
  // A count alone would not notice triggers being deleted and inserted again; the ids would
  // change.
  const std::string trigger_ids = Q("SELECT GROUP_CONCAT(id ORDER BY id) FROM dict_rule_trigger");

  const std::string out = SeedAgain("zh_cn");
  for (const char* t : unchanged) EXPECT_EQ(Count(t), before[t]) << t;
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(id ORDER BY id) FROM dict_rule_trigger"), trigger_ids);
  // Only what was missing comes back.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_state_flow_block WHERE issue_type_key = 'epic'"), "1");
  EXPECT_EQ(Count("dict_state_flow_block"), 8);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_command WHERE cmd = 'follow'"), "1");
  EXPECT_EQ(Count("dict_command"), 22);
  // The widget takes the seed values back and keeps its description.
  EXPECT_EQ(Q("SELECT CONCAT(name, '|', pic, '|', order_weight, '|', description) FROM main_widget "
              "WHERE `key` = 'team_members'"),
            T("Widget.TeamMembers", "zh_cn") + "|assets/widgets/team.png|2|kept");
  // Role 1 exists: the creation is refused and reported, nobody is given it again.
  EXPECT_NE(out.find("service.CreatePermissionGlobalRole err :role id 1 exist"), std::string::npos) << out;
  EXPECT_EQ(Count("permission_global_user_role"), 1);
  // The event rows of every scheme are written anew for the default scheme alone.
  EXPECT_EQ(Count("main_notify_scheme"), 2);
  // Eight, not nine: the custom event is gone although its scheme row, counted above, is still
  // there.
  EXPECT_EQ(Count("main_notify_scheme_data"), 8);
  EXPECT_EQ(Count("main_notify_scheme_data_tpl"), 16);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM main_notify_scheme_data WHERE id <= " + old_max_event), "0");
  EXPECT_EQ(Q("SELECT COUNT(DISTINCT tpl_id) FROM main_notify_scheme_data"), "1");
  // The refused role appears in the run's output but is not recorded as an error, and InitData
  // still succeeds.
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
}

// Builds the layouts three times: with no field definitions, with one missing, and inside a
// seeding step that first restores the missing one.
TEST_F(SeedData, FormLayoutsLookTheFieldsUpByColumnName) {
  initialize::_mysql m = Context();
  // The tables exist but hold no fields yet. All nine layouts are still built, with 0 standing for
  // each id that was not found.
  std::vector<initialize::issueUIData> empty = initialize::getIssueUiDataByGo(*db_, "en");
  ASSERT_EQ(empty.size(), 9u);
  for (const auto& layout : empty)
    for (const auto& f : layout.Create) EXPECT_EQ(f.FieldID, 0u) << layout.IssueTypeKey;

  ASSERT_FALSE(m.initDataDefaultDict("en").failures);
  // A missing definition does not shorten the layout: gantt keeps its 13 entries and "progress"
  // keeps index 10, with id 0.
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_field_main WHERE name = 'progress'"), "");
  std::vector<initialize::issueUIData> layouts = initialize::getIssueUiDataByGo(*db_, "en");
  ASSERT_EQ(layouts.size(), 9u);
  EXPECT_EQ(layouts[0].IssueTypeKey, "task");
  EXPECT_EQ(layouts[8].IssueTypeKey, "gantt");
  ASSERT_EQ(layouts[8].Create.size(), 13u);
  EXPECT_EQ(layouts[8].Create[10].FieldID, 0u);  // "progress"
  EXPECT_EQ(layouts[8].Create[1].FieldID, std::stoull(Q("SELECT id FROM dict_field_main WHERE name = 'summary'")));
  EXPECT_EQ(layouts[8].Create[1].IsRequired, 1);
  ASSERT_EQ(layouts[3].TabUIArr.size(), 2u);
  // Tab ids follow the layout's position: layout i has 2 * i + 1 for create and 2 * i + 2 for
  // edit. Index 3 gives 7 and 8, index 8 gives the 17 and 18 of gantt.
  EXPECT_EQ(layouts[3].TabUIArr[0].UITabID, 7u);
  EXPECT_EQ(layouts[3].TabUIArr[1].FormType, "edit");
  EXPECT_EQ(layouts[3].TabUIArr[1].Name, T("Dict.IssueUITabNameMore", "en"));

  // A type that already has a placement gets no tabs and no further placements.
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_issue_ui_tab"), "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_issue_ui WHERE issue_type_key <> 'bug'"), "");
  // Leaves bug a single placement, the one with the lowest id. The extra inner SELECT is needed
  // because MySQL does not let a DELETE read its own table directly in a subquery; the derived
  // table is evaluated first.
  ASSERT_EQ(tdb_.Execute("DELETE FROM dict_issue_ui WHERE issue_type_key = 'bug' AND id > (SELECT * FROM "
                         "(SELECT MIN(id) FROM dict_issue_ui WHERE issue_type_key = 'bug') AS first)"),
            "");
  ASSERT_FALSE(m.initDataDefaultDict("en").failures);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_issue_ui WHERE issue_type_key = 'bug'"), "1");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_issue_ui_tab WHERE issue_type_key = 'bug'"), "0");
  // Eight of the nine layouts get their two tabs back, and bug gets none: 18 - 2 = 16.
  EXPECT_EQ(Count("dict_issue_ui_tab"), 16);
  // The missing definition came back before the layouts, under a new id that they take.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM dict_issue_ui u JOIN dict_field_main f ON f.id = u.field_id "
              "WHERE u.issue_type_key = 'gantt' AND f.name = 'progress'"),
            "2");
}

// The same step runs three times over one table, with the credentials file present throughout, so
// that the environment name alone decides whether the file is applied.
TEST_F(SeedData, DevelopmentStorageCredentialsApplyOnlyInDevAndTest) {
  const std::filesystem::path file = work_ / "dev_storage.json";
  std::ofstream(file) << R"({"aliyun": {"access_key": "AK", "secret_key": "SK", "bucket": "b", )"
                      << R"("endpoint": "oss-x.example", "domain": "https://b.example"},)"
                      << R"( "qiniu": {"access_key": "QA", "secret_key": "QS", "bucket": "q", )"
                      << R"("endpoint": "z0", "domain": "https://q.example"}})";
  ::setenv("MORVANE_DEV_STORAGE_FILE", file.c_str(), 1);
  initialize::_mysql m = Context();

  GlobalConfig.System.Env = "Dev";  // not exactly "dev": nothing applies
  ASSERT_FALSE(m.initDataMainOss("en").failures);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM main_oss WHERE access_key <> ''"), "0");
  GlobalConfig.System.Env = "prod";
  ASSERT_FALSE(m.initDataMainOss("en").failures);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM main_oss WHERE access_key <> ''"), "0");

  // The six profiles already exist from the earlier calls, so this run has to fill credentials
  // into existing rows; the count below shows that it adds none.
  GlobalConfig.System.Env = "test";
  ASSERT_FALSE(m.initDataMainOss("en").failures);
  ::unsetenv("MORVANE_DEV_STORAGE_FILE");
  EXPECT_EQ(Count("main_oss"), 6);
  EXPECT_EQ(Q("SELECT CONCAT(access_key, secret_key, bucket, endpoint, domain, is_public_bucket) FROM main_oss "
              "WHERE type = 'aliyun'"),
            "AKSKboss-x.examplehttps://b.example0");
  // qiniu buckets are public and take no endpoint.
  EXPECT_EQ(Q("SELECT CONCAT(access_key, secret_key, bucket, IFNULL(endpoint, ''), domain, is_public_bucket) "
              "FROM main_oss WHERE type = 'qiniu'"),
            "QAQSqhttps://q.example1");
  // Profiles that the file does not name stay without an access key.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM main_oss WHERE type NOT IN ('aliyun', 'qiniu') AND IFNULL(access_key, '') <> ''"),
            "0");
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
}

}  // namespace
}  // namespace morvane::test
