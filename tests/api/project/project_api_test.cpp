/*
 * Creates, lists, changes and deletes projects, partly by calling the service functions directly
 * and partly over HTTP with a websocket client listening. The fixture builds creation requests,
 * turns them into stored projects and counts rows; the tests then compare the tables with the
 * template and dictionary tables, so most expected figures are read and not fixed. State is
 * carried from step to step inside a test: counts are taken before the action they measure, and
 * pushes are read in the order in which they arrive.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "global/hub.hpp"
#include "global/database.hpp"
#include "records/issue.hpp"
#include "records/request/project.hpp"
#include "service/project/project_create.hpp"
#include "service/project/project_read.hpp"
#include "support/api/api_test.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

class ProjectApi : public ApiTest {
 protected:
  // The default 1=1 keeps the WHERE clause valid when there is nothing to filter. Table and
  // condition are pasted into the statement unescaped, so pass only literals and ids that the test
  // itself obtained.
  std::int64_t Count(const std::string& table, const std::string& where = "1=1") {
    return std::stoll(Query("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }
  // An integer second argument selects this overload and a string selects the one above.
  // Count("issue", 7, "x = 1") asks for "project_id = 7 AND x = 1"; with an empty condition the
  // AND is left out.
  std::int64_t Count(const std::string& table, std::uint64_t project_id, const std::string& more = "") {
    return Count(table, "project_id = " + std::to_string(project_id) + (more.empty() ? "" : " AND " + more));
  }
  // The row is inserted straight through the ORM, so creation by the issue service is not
  // involved. The ASSERT leaves only this helper when it fails; the calling test goes on.
  void AddIssue(std::uint64_t project_id, const std::string& no, std::uint64_t assignee = 0) {
    model::Issue issue;
    issue.ProjectId = project_id;
    issue.Summary = "an issue";
    issue.NO = no;
    issue.AssigneeId = assignee;
    issue.StatusKey = "doing";
    issue.TypeKey = "task";
    issue.CreateById = 1;
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  // The id is looked up by path so that no test depends on the number the organisation was given.
  std::uint64_t OrgId() { return std::stoull(Query("SELECT id FROM org WHERE path = 'default'")); }

  // The leader and the default assignee are left unset on purpose: the creation test checks that
  // they fall back to the creator. The detail is built from the name, so later checks can spell it
  // out, as in "the detail of Main".
  model::ProjectAddStruct Request(const std::string& name, const std::string& key, std::uint64_t tpl = 1) {
    model::ProjectAddStruct r;
    r.OrgID = OrgId();
    r.TplID = tpl;
    r.Name = name;
    r.Key = key;
    r.Detail = "the detail of " + name;
    r.DetailEditorType = "markdown";
    return r;
  }
  // Creates through the service; fails the test on a refusal.
  model::Project Create(const std::string& name, const std::string& key, std::uint64_t tpl = 1,
                        std::uint64_t creator = 1) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a refusal
    // the caller still gets a project, so a test that depends on the id must check it.
    model::Project p;
    std::string message = service::CreateAndInit(creator, Request(name, key, tpl), "en", p);
    EXPECT_EQ(message, "") << name;
    return p;
  }
  // The tables a creation writes, summed, to see that a refusal wrote nothing.
  std::int64_t SeededRows() {
    // A table missing from this list is not watched by the refusal test, so a new kind of seeded
    // row needs its table added here.
    std::int64_t n = 0;
    for (const char* t : {"project", "project_option", "project_extra", "project_rule", "project_rule_trigger",
                          "project_role", "project_role_relation", "project_label", "project_category_label",
                          "project_module", "issue_filter", "project_file_category", "project_user_role"})
      n += Count(t);
    return n;
  }
  // as_array and at throw when the answer is not a list or an entry lacks the key, so a refused
  // request ends the test with an exception and does not look like an empty list.
  static std::vector<std::string> Names(const boost::json::value& list, const char* key = "name") {
    std::vector<std::string> out;
    for (const auto& p : list.as_array()) out.emplace_back(p.at(key).as_string());
    return out;
  }
};

// Rules and triggers come from the dictionary tables whatever the template, so they are counted
// once before the loop; the other parts are counted per template inside it.
TEST_F(ProjectApi, CreationFromEachBuiltInTemplateWritesItsParts) {
  const std::int64_t rules = Count("dict_rule");
  const std::int64_t triggers = Count("dict_rule_trigger");
  const std::vector<std::string> templates = {"1", "2", "3", "4", "5"};
  // The template ids above are fixed. If a template is added or lost, this stops the test before
  // the loop can pass over it.
  ASSERT_EQ(Count("project_template"), 5);
  model::User ada = AddUser("ada");
  for (const std::string& tpl : templates) {
    // The same checks run for five templates, so the trace puts the template number on each
    // failure.
    SCOPED_TRACE("template " + tpl);
    const std::uint64_t tpl_id = std::stoull(tpl);
    // Name and key must differ on each round because taken ones are refused: template 3 gives
    // "From 3" and "K3".
    model::Project p = Create("From " + tpl, "K" + tpl, tpl_id, ada.ID);
    ASSERT_NE(p.ID, 0u);
    const std::string id = std::to_string(p.ID);
    const std::string tw = "project_tpl_id = " + tpl;

    // The row: leader and default assignee fall back to the creator.
    EXPECT_EQ(Query("SELECT CONCAT_WS('|', archived, issue_update_time, leader_id, default_assignee_id, create_by, "
                    "category_id, org_path, avatar_type) FROM project WHERE id = " + id),
              "2|0|" + std::to_string(ada.ID) + "|" + std::to_string(ada.ID) + "|" + std::to_string(ada.ID) + "|" +
                  Query("SELECT category_id FROM project_template WHERE id = " + tpl) + "|default|text");
    // Six option values come from the template; the rest keep the column defaults.
    EXPECT_EQ(Query("SELECT CONCAT_WS('|', o.issue_type_json = t.issue_type_json, o.subsystem_json = t.subsystem_json, "
                    "o.project_view = t.project_view, o.issue_view = t.issue_view, o.issue_workflow_id = "
                    "t.issue_workflow_id, o.default_issue_type_key = t.default_issue_type_key, "
                    "o.is_strict_status_flow, o.nearby_due_tip_time) FROM project_option o JOIN project_template t "
                    "ON t.id = " + tpl + " WHERE o.project_id = " + id),
              "1|1|1|1|1|1|2|172800");
    // The detail is stored in project_extra and not in the project row, together with the editor
    // type sent in the request.
    EXPECT_EQ(Query("SELECT CONCAT_WS('|', detail, detail_editor_type) FROM project_extra WHERE project_id = " + id),
              "the detail of From " + tpl + "|markdown");

    EXPECT_EQ(Count("project_rule", p.ID), rules);
    // The subquery accepts only triggers whose rule_id is one of this project's rules. A trigger
    // still holding the id of the dictionary rule would not be counted and the totals would
    // differ.
    EXPECT_EQ(Count("project_rule_trigger", p.ID,
                    "rule_id IN (SELECT id FROM project_rule WHERE project_id = " + id + ")"),
              triggers);
    const std::int64_t roles = Count("project_tpl_role", tw);
    EXPECT_EQ(Count("project_role", p.ID, "is_system = 1 AND order_weight = 0"), roles);
    EXPECT_EQ(Count("project_role_relation", p.ID), Count("project_tpl_role_relation", tw));
    // Copied roles have new ids, so both sides are compared as sorted pairs of role name and
    // permission key. Equal counts alone would not show keys attached to the wrong role.
    EXPECT_EQ(Query("SELECT GROUP_CONCAT(r.name, ':', x.perm_key ORDER BY r.name, x.perm_key) FROM project_role r "
                    "JOIN project_role_relation x ON x.role_id = r.id WHERE r.project_id = " + id),
              Query("SELECT GROUP_CONCAT(r.name, ':', x.perm_key ORDER BY r.name, x.perm_key) FROM project_tpl_role r "
                    "JOIN project_tpl_role_relation x ON x.role_id = r.id WHERE r." + tw));
    // The creator receives one row for each role of the new project, not just a single leading
    // role.
    EXPECT_EQ(Count("project_user_role", p.ID, "user_id = " + std::to_string(ada.ID)), roles);

    EXPECT_EQ(Count("project_label", p.ID, "order_weight = 0"), Count("project_tpl_label", tw));
    EXPECT_EQ(Count("project_module", p.ID), Count("project_tpl_module", tw));
    // The copied filters belong to the project as a whole, which the rows express with user_id 0.
    EXPECT_EQ(Count("issue_filter", p.ID, "is_system = 1 AND share_scope = 'project' AND user_id = 0"),
              Count("project_tpl_filter", tw));
    // Each category lists the new labels of the template's labels, by name and in order.
    EXPECT_EQ(Count("project_category_label", p.ID), Count("project_tpl_category_label", tw));
    // Each label_id_arr is itself a JSON array. GROUP_CONCAT joins them with commas and the outer
    // brackets make one array of arrays: [4,5] and [6] become [[4,5],[6]]. Without categories,
    // IFNULL gives empty text and the result is [], so the loops below do nothing.
    boost::json::value cats = boost::json::parse(
        "[" + Query("SELECT IFNULL(GROUP_CONCAT(label_id_arr ORDER BY order_weight), '') FROM "
                    "project_category_label WHERE project_id = " + id) + "]");
    // A label id must be found within this project. An id copied unchanged from the template's
    // labels would name a row outside it and count 0.
    for (const auto& list : cats.as_array())
      for (const auto& label : list.as_array())
        EXPECT_EQ(Count("project_label", "id = " + std::to_string(label.to_number<std::uint64_t>()) +
                                              " AND project_id = " + id),
                  1);
    // The category's colour is the template's font_color when that is filled, else its color:
    // color red with an empty font_color gives red, color red with font_color blue gives blue.
    EXPECT_EQ(Query("SELECT IFNULL(GROUP_CONCAT(name, ':', color ORDER BY order_weight), '') FROM "
                    "project_category_label WHERE project_id = " + id),
              Query("SELECT IFNULL(GROUP_CONCAT(name, ':', IF(font_color = '', color, font_color) ORDER BY "
                    "order_weight), '') FROM project_tpl_category_label WHERE " + tw));
    // GROUP_CONCAT skips a row in which one of the joined values is NULL, so a category without
    // colour could vanish from both sides above. This count catches it.
    EXPECT_EQ(Count("project_category_label", p.ID, "IFNULL(color, '') = ''"), 0) << "every seeded category has its colour";

    // The weights fall by one from 98 to 92, and sorting by weight descending gives the intended
    // order. The column name key needs backticks because it is a reserved word in MySQL.
    EXPECT_EQ(Query("SELECT GROUP_CONCAT(`key`, ':', order_weight ORDER BY order_weight DESC) FROM "
                    "project_file_category WHERE is_system = 1 AND project_id = " + id),
              "picture:98,video:97,audio:96,doc:95,zip:94,execute:93,other:92");
  }
  EXPECT_EQ(Query("SELECT value FROM project_file_category WHERE `key` = 'other' LIMIT 1"), R"(["*",""])");

  // The default template maps a category's labels by the template label ids.
  model::Project p = Create("Mapped", "MAP", 1, ada.ID);
  // JSON_CONTAINS expects its candidate as JSON text, hence the cast: the id 12 becomes '12',
  // which is a valid JSON number. The subquery takes the category with the lowest order weight.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(l.name ORDER BY l.id) FROM project_label l WHERE JSON_CONTAINS("
                  "(SELECT label_id_arr FROM project_category_label WHERE project_id = " + std::to_string(p.ID) +
                  " ORDER BY order_weight LIMIT 1), CAST(l.id AS CHAR))"),
            "Design,Documentation,Maintenance");

  // Deletion removes the row and everything the project owns, its rules and filters too.
  AddIssue(p.ID, "MAP-1");
  // The rules must exist before the deletion, or a count of 0 afterwards would prove nothing. The
  // issue is added above for the same reason, as a new project has none.
  EXPECT_GT(Count("project_rule", p.ID), 0);
  // A false result means success here; the service answers a deletion with an error value.
  ASSERT_FALSE(service::DeleteProject(p.ID));
  for (const char* t : {"project_extra", "project_option", "issue", "project_role", "project_user_role",
                        "project_module", "project_category_label", "project_label", "project_rule",
                        "project_rule_trigger", "issue_filter", "project_file_category", "project_role_relation"})
    EXPECT_EQ(Count(t, p.ID), 0) << t;
  // The project row is keyed by id and has no project_id, so it cannot be part of the loop above.
  EXPECT_EQ(Count("project", "id = " + std::to_string(p.ID)), 0);
}

TEST_F(ProjectApi, RefusedOrFailedCreationWritesNothing) {
  Create("Taken", "TAKEN");
  // The snapshot is taken after "Taken" is created, so that project's own rows belong to the
  // baseline.
  const std::int64_t before = SeededRows();
  struct Case {
    std::string name, key;
    std::uint64_t org, tpl;
    std::string message;
  };
  const std::uint64_t org = OrgId();
  // Each case departs in one value from a request that would be accepted, so the message can only
  // come from that value. The key of 33 characters is plain letters and is refused for its length
  // alone.
  const std::vector<Case> cases = {
      {"New", "NEW", 999, 1, "Organisation:999"},
      {"New", "TAKEN", org, 1, "The project key is already in use:TAKEN"},
      {"Taken", "NEW", org, 1, "The project name is already in use"},
      {"New", "NEW", org, 99, "The project template was not found"},
      {"New", "", org, 1, "Invalid parameter: key"},
      {"New", "has space", org, 1, "Invalid parameter: key"},
      {"New", "a/b", org, 1, "Invalid parameter: key"},
      {"New", std::string(33, 'K'), org, 1, "Invalid parameter: key"},
      {"", "NEW", org, 1, "Invalid parameter: name"},
  };
  for (const Case& c : cases) {
    model::ProjectAddStruct r = Request(c.name, c.key, c.tpl);
    // Request fills in the default organisation, so the case's own value has to be set afterwards.
    r.OrgID = c.org;
    model::Project out;
    EXPECT_EQ(service::CreateAndInit(1, r, "en", out), c.message) << c.key;
    // The output project keeps id 0 on a refusal, so a caller cannot take it for a stored one.
    EXPECT_EQ(out.ID, 0u);
    // Counting inside the loop ties a leftover row to the case that wrote it.
    EXPECT_EQ(SeededRows(), before) << c.key;
  }

  // A template role too long for the role column fails inside the transaction:
  // the project row and every row seeded before the failure are rolled back.
  Sql("INSERT INTO project_tpl_role (project_tpl_id, name, order_weight) VALUES (3, REPEAT('x', 100), 99)");
  model::Project out;
  model::ProjectAddStruct r = Request("Broken", "BROKEN", 3);
  std::string message = service::CreateAndInit(1, r, "en", out);
  // rfind with position 0 looks only at the beginning, so this is a starts-with test. The rest of
  // the message comes from the failure itself and is not fixed here.
  EXPECT_EQ(message.rfind("Server error: ", 0), 0u) << message;
  // The baseline still holds although a template role was inserted above, because project_tpl_role
  // is not among the tables counted.
  EXPECT_EQ(SeededRows(), before);
}

// The names mix upper and lower case and are created out of alphabetical order, so that ordering
// by name, by weight and by id give different lists.
TEST_F(ProjectApi, ListOrdersFiltersAndPages) {
  model::User ada = AddUser("ada");
  const std::string admin = SignIn(kAdminName);
  const std::string token = SignIn("ada");
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"Bravo", "BRV"}, {"alpha", "ALP"}, {"Charlie", "CHA"}}) {
    ApiResponse r = Post("/api/v2/projects", admin,
                         boost::json::serialize(boost::json::object{{"org_id", OrgId()}, {"tpl_id", 1},
                                                                    {"name", name}, {"key", key}, {"leader_id", 0}}));
    ASSERT_EQ(r.ret(), 200) << r.body;
    EXPECT_EQ(r.data().at("name"), name.c_str());
    // archived is 2 for a live project and 1 for an archived one; 0 is not a stored state.
    EXPECT_EQ(r.data().at("archived"), 2);
  }
  EXPECT_EQ(Count("main_activity", "catalog = 'ProjectAdd'"), 3);
  // The weight lifts Charlie to the front of the default order. Bravo and alpha stay equal, so the
  // lower id decides and Bravo, created first, comes next.
  Sql("UPDATE project SET order_weight = 5 WHERE `key` = 'CHA'");

  // This order holds only if case is ignored: by byte value the capital B and C would come before
  // the small a.
  ApiResponse by_name = Get("/api/v2/projects?order_by=name&sort=ASC", admin);
  ASSERT_EQ(by_name.ret(), 200) << by_name.body;
  EXPECT_EQ(Names(by_name.data()), (std::vector<std::string>{"alpha", "Bravo", "Charlie"}));
  // The column is sent in capitals and the direction in small letters to show that both are
  // accepted in either case.
  EXPECT_EQ(Names(Get("/api/v2/projects?order_by=KEY&sort=desc", admin).data(), "key"),
            (std::vector<std::string>{"CHA", "BRV", "ALP"}));
  // Default: order weight descending, then id ascending.
  EXPECT_EQ(Names(Get("/api/v2/projects", admin).data()), (std::vector<std::string>{"Charlie", "Bravo", "alpha"}));
  EXPECT_EQ(Names(Get("/api/v2/projects?key_word=rav", admin).data()), (std::vector<std::string>{"Bravo"}));
  // This finds alpha through its name if case is ignored, or through its key ALP; Charlie and
  // Bravo contain AL in neither.
  EXPECT_EQ(Names(Get("/api/v2/projects?key_word=AL", admin).data()), (std::vector<std::string>{"alpha"}));
  // The response is kept in a variable because first refers to data inside it.
  const ApiResponse listed = Get("/api/v2/projects", admin);
  const auto& first = listed.data().at(0);
  EXPECT_TRUE(first.at("members").is_array());
  EXPECT_TRUE(first.at("perms").is_array());
  EXPECT_TRUE(first.at("categories").is_array());

  // Column names and sort directions cannot be bound as statement parameters, so unknown ones must
  // be refused. %20 and %3B are a space and a semicolon; project_roles is a plain word and is
  // refused as well, so the check is more than a look at the characters.
  for (const auto& [query, tail] : std::vector<std::pair<std::string, std::string>>{
           {"order_by=drop%20table", ": order_by not allow"},
           {"order_by=project_roles", ": order_by not allow"},
           {"order_by=id%3Bselect", ": order_by not allow"},
           {"sort=up", ": sort not allow"}}) {
    ApiResponse refused = Get("/api/v2/projects?" + query, admin);
    EXPECT_EQ(refused.ret(), 500) << query;
    // Only the end of the message is compared. The size test keeps the subtraction from wrapping
    // around when the message is shorter than the tail; empty text is compared then, and the check
    // fails.
    EXPECT_EQ(refused.msg().size() > tail.size() ? refused.msg().substr(refused.msg().size() - tail.size()) : "",
              tail)
        << refused.body;
  }

  Sql("UPDATE project SET archived = 1 WHERE `key` = 'BRV'");
  EXPECT_EQ(Names(Get("/api/v2/projects?archived=1", admin).data()), (std::vector<std::string>{"Bravo"}));
  // archived=0 asks for projects that are not archived. The rows hold 2, so the value is not
  // compared with the column as it stands.
  EXPECT_EQ(Names(Get("/api/v2/projects?archived=0", admin).data()).size(), 2u);

  // A user without the global right sees the projects joined only.
  EXPECT_EQ(Get("/api/v2/projects", token).data().as_array().size(), 0u);
  const std::string alpha = Query("SELECT id FROM project WHERE `key` = 'ALP'");
  // Whichever role of the project is picked, the row makes ada a member, which is enough for the
  // project to appear in her list.
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) SELECT project_id, " + std::to_string(ada.ID) +
      ", id FROM project_role WHERE project_id = " + alpha + " LIMIT 1");
  ApiResponse joined = Get("/api/v2/projects", token);
  EXPECT_EQ(Names(joined.data()), (std::vector<std::string>{"alpha"}));
  EXPECT_TRUE(joined.data().at(0).at("perms").as_array().size() > 0);

  // The administration's pages.
  service::ProjectPage page = service::GetProjectsByPaging(1, 2, "asc", "name", "", "1,2");
  // Three projects at two a page give 3 / 2 rounded up, so two pages. The states "1,2" bring in
  // the archived Bravo too.
  EXPECT_EQ(page.paging.TotalCount, 3);
  EXPECT_EQ(page.paging.TotalPage, 2);
  ASSERT_EQ(page.list.size(), 2u);
  EXPECT_EQ(page.list[0].Name, "alpha");
  // An empty state list sets no filter: if the archived Bravo were left out, alpha and Charlie
  // would fill page 1 and this page would be empty.
  EXPECT_EQ(service::GetProjectsByPaging(2, 2, "asc", "name", "", "").list.at(0).Name, "Charlie");
  EXPECT_EQ(service::GetProjectsByPaging(1, 20, "", "", "", "1").list.size(), 1u);
  EXPECT_EQ(service::GetProjectsByPaging(1, 20, "", "", "lph", "").list.size(), 1u);
}

// Each of the three users creates one project, and bob also joins ada's. Joined and manageable
// projects therefore differ for bob, while cy shares nothing with the others.
TEST_F(ProjectApi, MembershipQueries) {
  model::User ada = AddUser("ada");
  model::User bob = AddUser("bob");
  model::User cy = AddUser("cy");
  model::Project shared = Create("Shared", "SHR", 1, ada.ID);
  model::Project own = Create("Own", "OWN", 1, bob.ID);
  Create("Third", "THR", 1, cy.ID);
  // Bob joins the shared project with a role that cannot manage it.
  const std::string member_role =
      Query("SELECT r.id FROM project_role r WHERE r.project_id = " + std::to_string(shared.ID) +
            " AND NOT EXISTS (SELECT 1 FROM project_role_relation x WHERE x.role_id = r.id AND x.perm_key = "
            "'PermProjectManage') LIMIT 1");
  // This relies on template 1 having a role without PermProjectManage; with no such role the id
  // would be empty and the statement invalid.
  Sql("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + std::to_string(shared.ID) + ", " +
      std::to_string(bob.ID) + ", " + member_role + ")");

  // The result is sorted so that lists compare whatever order the service returns. Expected lists
  // must then be written in ascending id order, the order of creation.
  auto ids = [](const std::vector<response::ProjectMainResponse>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& p : list) out.push_back(p.ID);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Only projects with both users as members count: bob's own project lacks ada, so Shared alone
  // remains.
  EXPECT_EQ(ids(service::GetMemberJoinProject(ada.ID, bob.ID)), (std::vector<std::uint64_t>{shared.ID}));
  EXPECT_EQ(ids(service::GetMemberJoinProject(ada.ID, cy.ID)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids(service::GetMemberJoinProject(0, bob.ID)), (std::vector<std::uint64_t>{}));
  // Bob has joined two projects but manages one, because his role in Shared lacks the managing
  // key.
  EXPECT_EQ(ids(service::GetManageableProjectsByUserId(bob.ID)), (std::vector<std::uint64_t>{own.ID}));
  EXPECT_EQ(service::GetManageableProjectIdArrByUserId(ada.ID), (std::vector<std::uint64_t>{shared.ID}));
  EXPECT_TRUE(service::GetManageableProjectsByUserId(0).empty());

  std::vector<std::uint64_t> members = service::GetMemberIdArr(bob.ID);
  std::sort(members.begin(), members.end());
  // Bob is a member of two projects yet appears once, and he is part of his own result. Cy has no
  // project in common with him.
  EXPECT_EQ(members, (std::vector<std::uint64_t>{ada.ID, bob.ID}));
  std::vector<std::string> names;
  for (const auto& u : service::GetMembers(ada.ID)) names.push_back(u.Username);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ada", "bob"}));
  EXPECT_TRUE(service::GetMembers(0).empty());

  // The joined list of a prepared query and the user without projects.
  orm::From<model::Project> q(*GlobalDB);
  q.Order("id desc");
  EXPECT_EQ(ids(service::GetJoinProjectByFilter(bob.ID, q)), (std::vector<std::uint64_t>{shared.ID, own.ID}));
  EXPECT_TRUE(service::GetJoinProjectByFilter(AddUser("dee").ID, q).empty());
  // The same query has been passed to two calls for single users before. Getting three projects
  // back shows that the conditions for bob and dee did not stay in it.
  EXPECT_EQ(service::GetProjectsByFilter(q).size(), 3u);

  // One project in full: the live count of the filter of the caller's own issues.
  AddIssue(shared.ID, "SHR-1", bob.ID);
  // With a single issue no real count can be 42, so a filter that answers 1 was counted afresh and
  // one that answers 42 was read from its row.
  Sql("UPDATE issue_filter SET count = 42 WHERE project_id = " + std::to_string(shared.ID));
  response::ProjectInfoResponse info;
  service::IssueCaller caller;
  caller.user_id = bob.ID;
  ASSERT_FALSE(service::GetProject(shared.ID, caller, info));
  EXPECT_EQ(info.Detail, "the detail of Shared");
  ASSERT_TRUE(info.CurrentUserFilters);
  // The checks in the loop would also pass if the filter were absent, so the flag records that it
  // was seen.
  bool saw_assign = false;
  for (const auto& f : *info.CurrentUserFilters) {
    saw_assign = saw_assign || f.Key == "AssignMy";
    // The issue is assigned to bob and has the status doing, so it counts for both named filters
    // and each shows 1.
    EXPECT_EQ(f.Count, f.Key == "AssignMy" || f.Key == "MyUnFinish" ? 1u : 42u) << f.Key;
  }
  EXPECT_TRUE(saw_assign);
  ASSERT_TRUE(info.Perms);
  EXPECT_FALSE(info.Perms->empty());
  EXPECT_TRUE(service::GetProject(999999, caller, info));
}

TEST_F(ProjectApi, GetChangeAndDeleteOverHttp) {
  model::User ada = AddUser("ada");
  model::User bob = AddUser("bob");
  model::Project p = Create("Main", "MAIN", 1, ada.ID);
  Create("Other", "OTH", 1, bob.ID);
  const std::string id = std::to_string(p.ID);
  const std::string token = SignIn("ada");
  const std::string outsider = SignIn("bob");
  // The caches are reloaded once the users and projects exist and before the first request that
  // reads them.
  ReloadCaches();

  ApiResponse one = Get("/api/v2/projects/" + id, token);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("key"), "MAIN");
  EXPECT_EQ(one.data().at("detail"), "the detail of Main");
  EXPECT_EQ(Get("/api/v2/projects/" + id, outsider).status, 401);
  EXPECT_EQ(Get("/api/v2/project/" + id + "/activity", token).ret(), 500);
  // The path's project is the one checked, whatever a query names.
  const std::string other = Query("SELECT id FROM project WHERE `key` = 'OTH'");
  // Bob belongs to the other project, so a check made on the query's project_id would let him in.
  EXPECT_NE(Get("/api/v2/projects/" + id + "?project_id=" + other, outsider).ret(), 200);

  webtest::WsClient ws(port(), "/ws?jwt=" + token);
  // A push sent before the server has registered the client would not reach it, so the changes
  // have to wait for this.
  ASSERT_TRUE(WaitForClients(1));
  // A change that wrote the row answers its "id" and pushes; such a push of
  // an earlier step is read and passed over.
  auto pass_push = [&ws](const ApiResponse& r) {
    // An answer without an id wrote nothing and sends nothing, so waiting for a push would fail.
    // Leaving a sent one unread would make the next step read the wrong message.
    if (r.data().is_object() && r.data().as_object().contains("id")) {
      EXPECT_NE(ws.Next(), "");
    }
  };

  // Keys outside the accepted list are dropped; nothing is written.
  ApiResponse none = Call("PATCH", "/api/v2/projects/" + id, token, R"({"key":"HACK","org_id":7})");
  EXPECT_EQ(none.ret(), 200) << none.body;
  EXPECT_TRUE(none.data().as_object().empty());
  EXPECT_EQ(Query("SELECT `key` FROM project WHERE id = " + id), "MAIN");
  // Another project's name is refused; the own name is accepted.
  EXPECT_EQ(Call("PATCH", "/api/v2/projects/" + id, token, R"({"name":"Other"})").ret(), 500);
  // The check for a taken name must leave out the project itself, or saving a form with an
  // unchanged name would fail.
  ApiResponse own = Call("PATCH", "/api/v2/projects/" + id, token, R"({"name":"Main"})");
  EXPECT_EQ(own.ret(), 200);
  pass_push(own);

  // The count is taken after the steps above, since the change to the same name may have logged an
  // activity of its own.
  const std::int64_t updates = Count("main_activity", p.ID, "catalog = 'ProjectUpdate'");
  ApiResponse changed =
      Call("PATCH", "/api/v2/projects/" + id, token, R"({"name":"Renamed","progress_rate":40,"detail":"new text"})");
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  EXPECT_EQ(changed.data().at("name"), "Renamed");
  EXPECT_EQ(changed.data().at("id"), p.ID);
  // The detail lives in project_extra, so it is stored but not repeated in the answer.
  EXPECT_FALSE(changed.data().as_object().contains("detail"));
  // The editor type turns from markdown into wysiwyg although the request does not name one: a
  // detail sent alone falls back to that type.
  EXPECT_EQ(Query("SELECT CONCAT_WS('|', p.name, p.progress_rate, e.detail, e.detail_editor_type) FROM project p "
                  "JOIN project_extra e ON e.project_id = p.id WHERE p.id = " + id),
            "Renamed|40|new text|wysiwyg");
  EXPECT_EQ(Count("main_activity", p.ID, "catalog = 'ProjectUpdate'"), updates + 1);
  std::string text = ws.Next();
  // Parsing empty text would throw, so a push that did not come is reported here first.
  ASSERT_FALSE(text.empty()) << "no update push";
  boost::json::value push = boost::json::parse(text);
  EXPECT_EQ(push.at("type"), "SyncProject");
  EXPECT_EQ(push.at("action"), "update");
  EXPECT_EQ(push.at("param").at("name"), "Renamed");
  // An empty detail leaves the stored one.
  ApiResponse url = Call("PATCH", "/api/v2/projects/" + id, token, R"({"url":"u","detail":""})");
  EXPECT_EQ(url.ret(), 200);
  EXPECT_EQ(Query("SELECT detail FROM project_extra WHERE project_id = " + id), "new text");
  // This push is read now so that the next one taken from the socket belongs to the deletion.
  pass_push(url);

  EXPECT_EQ(Call("DELETE", "/api/v2/projects/" + id, outsider).status, 401);
  ApiResponse gone = Call("DELETE", "/api/v2/projects/" + id, token);
  ASSERT_EQ(gone.ret(), 200) << gone.body;
  EXPECT_EQ(gone.msg(), "ok");
  text = ws.Next();
  ASSERT_FALSE(text.empty()) << "no delete push";
  push = boost::json::parse(text);
  EXPECT_EQ(push.at("action"), "delete");
  // A delete push carries the bare id as its param, while an update push carries an object with
  // the changed fields.
  EXPECT_EQ(push.at("param"), p.ID);
  EXPECT_EQ(Count("project", "id = " + id), 0);
  EXPECT_EQ(Count("project_user_role", p.ID), 0);
  // The activity is kept after the project's own rows are gone.
  EXPECT_EQ(Count("main_activity", p.ID, "catalog = 'ProjectDelete'"), 1);

  // Creation over HTTP answers the refusal message as it is.
  const std::string admin = SignIn(kAdminName);
  ApiResponse taken = Post("/api/v2/projects", admin,
                           boost::json::serialize(boost::json::object{
                               {"org_id", OrgId()}, {"tpl_id", 1}, {"name", "X"}, {"key", "OTH"}, {"leader_id", 0}}));
  EXPECT_EQ(taken.ret(), 500);
  EXPECT_EQ(taken.msg(), "The project key is already in use:OTH");
  // The empty body would fail on its parameters as well; the 401 shows that the right to create is
  // checked before them.
  EXPECT_EQ(Post("/api/v2/projects", token, "{}").status, 401);
}

}  // namespace
}  // namespace morvane::test
