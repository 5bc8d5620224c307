// Issue form layout copies, project roles with their members and permissions
// (and the tree of projects and roles), and project templates read and changed.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "orm/json.hpp"
#include "service/project/issue_layout.hpp"
#include "service/project/project_role_service.hpp"
#include "service/project/project_template.hpp"
#include "service/project/project_template_edit.hpp"

namespace morvane::service {
namespace {

using model::DictIssueUI;
using model::DictIssueUITab;
using model::ProjectIssueFormLayout;
using model::ProjectIssueFormTab;

// The helpers write real rows and mostly hand back the stored record, so tests take ids from it
// instead of assuming them.
class ProjectStructureTest : public test::CacheDbTest {
 protected:
  DictIssueUITab Tab(const std::string& key, const std::string& form, const std::string& name, std::uint64_t w) {
    DictIssueUITab t;
    t.SchemeID = 1;
    t.IssueTypeKey = key;
    t.FormType = form;
    t.Name = name;
    t.OrderWeight = w;
    return Put(t);
  }
  // The template id 2 and scheme id 1 are not zero, so a copy that forgets to carry them over
  // shows up in the comparisons.
  DictIssueUI Item(const std::string& key, const std::string& form, std::uint64_t field, std::uint64_t w,
                   std::uint64_t tab, std::uint64_t required) {
    DictIssueUI i;
    i.SchemeID = 1;
    i.TplID = 2;
    i.IssueTypeKey = key;
    i.FormType = form;
    i.FieldID = field;
    i.OrderWeight = w;
    i.TabID = tab;
    i.Required = required;
    return Put(i);
  }
  // The global "task" layout: a tab per form, three items out of weight order.
  void TaskLayout() {
    create_tab_ = Tab("task", "create", "Main", 1);
    edit_tab_ = Tab("task", "edit", "Details", 2);
    // Stored in the order 30, 10, 20 with weights 3, 1, 2: an answer in id order would start with
    // field 30, one in weight order with field 10.
    Item("task", "edit", 30, 3, edit_tab_.ID, 0);
    Item("task", "create", 10, 1, create_tab_.ID, 1);
    Item("task", "create", 20, 2, 999, 0);  // a tab the type does not have
  }
  template <class T>
  std::vector<T> Rows(const std::string& where = "id > 0") {
    std::vector<T> out;
    // Ascending ids give the order in which rows were written, which lets tests check the order of
    // copying. An Error converts to true when it holds a failure, so EXPECT_FALSE means the query
    // worked.
    EXPECT_FALSE(orm::From<T>(*GlobalDB).Where(where).Order("id asc").Find(out));
    return out;
  }
  model::Project PutProject(const std::string& key) {
    model::Project p;
    p.Name = "Project " + key;
    p.Key = key;
    p.Archived = 2;
    return Put(p);
  }
  model::ProjectRole Role(std::uint64_t project, const std::string& name, std::int64_t weight) {
    model::ProjectRole r;
    r.ProjectID = project;
    r.Name = name;
    r.OrderWeight = weight;
    return Put(r);
  }
  void Member(std::uint64_t project, std::uint64_t role, std::uint64_t user) {
    model::ProjectUserRole r;
    r.ProjectID = project;
    r.RoleID = role;
    r.UserID = user;
    Put(r);
  }
  void Grant(std::uint64_t project, std::uint64_t role, const std::string& key) {
    model::ProjectRoleRelation r;
    r.ProjectID = project;
    r.RoleID = role;
    r.PermKey = key;
    Put(r);
  }
  // Encodes and parses again so that a test sees what a client gets, above all whether a missing
  // list is written as null or as [].
  static boost::json::object Json(const auto& record) {
    return orm::json::Parse(orm::json::Encode(record)).as_object();
  }

  // Set by TaskLayout; in a test that does not call it they stay default records.
  DictIssueUITab create_tab_, edit_tab_;
};

// ---------------------------------------------------------------- form layouts

TEST_F(ProjectStructureTest, ProjectGetsACopyOfTheDefaultLayoutOnFirstUse) {
  TaskLayout();
  // The result tells whether something was copied: true here on the first use, false once the form
  // has its layout.
  ASSERT_TRUE(EnsureProjectIssueFormLayout(7, "task", "create"));
  // Both form types at once, tabs renumbered, weights giving the global order
  // when listed highest first.
  auto tabs = Rows<ProjectIssueFormTab>();
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].Name, "Main");
  EXPECT_EQ(tabs[1].FormType, "edit");
  auto items = Rows<ProjectIssueFormLayout>();
  ASSERT_EQ(items.size(), 3u);
  // Rows come in id order, the order of copying. Default weights 1, 2, 3 become 10002, 10001,
  // 10000, that is 10000 + (3 - 1 - i) for position i. Tab ids must point to the project's own new
  // tabs, and the unknown tab 999 becomes 0.
  struct Expect {
    std::string form;
    std::uint64_t field, weight, tab, required;
  } want[] = {{"create", 10, 10002, tabs[0].ID, 1}, {"create", 20, 10001, 0, 0}, {"edit", 30, 10000, tabs[1].ID, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].ProjectID, 7u);
    EXPECT_EQ(items[i].IssueTypeKey, "task");
    EXPECT_EQ(items[i].FormType, want[i].form);
    EXPECT_EQ(items[i].FieldID, want[i].field);
    EXPECT_EQ(items[i].OrderWeight, want[i].weight);
    EXPECT_EQ(items[i].TabID, want[i].tab);
    EXPECT_EQ(items[i].Required, want[i].required);
  }
  // Later uses copy nothing; another project gets its own copy.
  EXPECT_FALSE(EnsureProjectIssueFormLayout(7, "task", "create"));
  // The edit form was never asked for, yet nothing is left to copy, since the first call for
  // "create" brought both forms.
  EXPECT_FALSE(EnsureProjectIssueFormLayout(7, "task", "edit"));
  EXPECT_TRUE(EnsureProjectIssueFormLayout(8, "task", "edit"));
  EXPECT_EQ(Rows<ProjectIssueFormLayout>("project_id = 8").size(), 3u);

  // A form emptied in the project is copied again alone: the other form's
  // tabs and items are not repeated.
  ASSERT_FALSE(orm::From<ProjectIssueFormLayout>(*GlobalDB).Where("project_id = 7 AND form_type = 'edit'").Delete());
  // The tab goes as well as the item, so that the edit form is wholly empty before the next call.
  ASSERT_FALSE(orm::From<ProjectIssueFormTab>(*GlobalDB).Where("project_id = 7 AND form_type = 'edit'").Delete());
  EXPECT_TRUE(EnsureProjectIssueFormLayout(7, "task", "edit"));
  // Repeating the whole layout would leave 4 create items and 3 tabs; the counts 2, 1 and 2 show
  // that just the edit form was filled again.
  EXPECT_EQ(Rows<ProjectIssueFormLayout>("project_id = 7 AND form_type = 'create'").size(), 2u);
  EXPECT_EQ(Rows<ProjectIssueFormLayout>("project_id = 7 AND form_type = 'edit'").size(), 1u);
  EXPECT_EQ(Rows<ProjectIssueFormTab>("project_id = 7").size(), 2u);
}

TEST_F(ProjectStructureTest, NewIssueTypeCopiesTheItemsWithoutTabs) {
  TaskLayout();
  Tab("bare", "create", "Lonely", 1);
  // Taken before the copy, to show at the end that the source type neither gained nor lost rows.
  const auto task_before = Rows<DictIssueUI>("issue_type_key = 'task'");
  InitIssueDefaultFormLayout("story", "task");
  auto story = Rows<DictIssueUI>("issue_type_key = 'story'");
  // The story rows are in id order and these in weight order, so comparing them by index also
  // proves that the copy was written lowest weight first. The weights stay 1, 2, 3 here, unlike in
  // a project's copy.
  auto task = GetIssueDefaultFormLayout("task").items;  // lowest weight first
  ASSERT_EQ(story.size(), task.size());
  for (std::size_t i = 0; i < story.size(); ++i) {
    EXPECT_EQ(story[i].FormType, task[i].FormType);
    EXPECT_EQ(story[i].FieldID, task[i].FieldID);
    EXPECT_EQ(story[i].OrderWeight, task[i].OrderWeight);
    EXPECT_EQ(story[i].Required, task[i].Required);
    EXPECT_EQ(story[i].SchemeID, task[i].SchemeID);
    EXPECT_EQ(story[i].TplID, task[i].TplID);
    // The new type gets no tabs, so a kept tab id would point to a tab of the source type.
    EXPECT_EQ(story[i].TabID, 0u);
  }
  EXPECT_TRUE(GetIssueDefaultFormLayout("story").tabs.empty());
  EXPECT_EQ(Rows<DictIssueUI>("issue_type_key = 'task'").size(), task_before.size());

  // A source without items: nothing for a new type; its tabs alone for a project.
  InitIssueDefaultFormLayout("epic", "bare");
  EXPECT_TRUE(Rows<DictIssueUI>("issue_type_key = 'epic'").empty());
  auto copy = InitProjectIssueFormLayoutByeDict(9, "bare", "bare");
  EXPECT_TRUE(copy.items.empty());
  ASSERT_EQ(copy.tabs.size(), 1u);
  EXPECT_EQ(copy.tabs[0].Name, "Lonely");
  // The returned tab must be the stored one, with the id given by the insert.
  EXPECT_NE(copy.tabs[0].ID, 0u);
  // An empty key names no type (it would otherwise match every layout row).
  EXPECT_TRUE(GetIssueDefaultFormLayout("").items.empty());
  InitIssueDefaultFormLayout("copy-of-nothing", "");
  EXPECT_TRUE(Rows<DictIssueUI>("issue_type_key = 'copy-of-nothing'").empty());
}

// ---------------------------------------------------------------- roles

TEST_F(ProjectStructureTest, RolesCarryTheirMembersAndPermissions) {
  model::ProjectPermission view;
  view.Key = "issue.view";
  view.Name = "View";
  Put(view);
  model::User ada = PutUser("ada"), bob = PutUser("bob"), gone = PutUser("gone", true);
  auto p = PutProject("APO");
  // The weights 1, 5, 3 make the expected order lead, idle, dev differ from the order of
  // insertion.
  auto dev = Role(p.ID, "dev", 1), lead = Role(p.ID, "lead", 5), idle = Role(p.ID, "idle", 3);
  // Belongs to the next project id and has the highest weight, so a missing project filter would
  // put it first and make four roles.
  Role(p.ID + 1, "elsewhere", 9);
  Member(p.ID, dev.ID, bob.ID);
  Member(p.ID, dev.ID, ada.ID);
  Member(p.ID, dev.ID, bob.ID);  // twice: listed once
  Member(p.ID, lead.ID, gone.ID);
  Grant(p.ID, dev.ID, "issue.view");
  // A grant whose key has no permission record is dropped from the role's list. The idle role has
  // just such a grant, so its list ends up empty.
  Grant(p.ID, dev.ID, "no.such.key");
  Grant(p.ID, idle.ID, "no.such.key");

  auto roles = GetProjectRoles(p.ID);
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0].Name, "lead");  // highest weight first
  EXPECT_EQ(roles[1].Name, "idle");
  EXPECT_EQ(roles[2].Name, "dev");
  // Members follow the order in which they joined, not their user ids: bob was created after ada
  // but joined first. His second row is skipped.
  EXPECT_EQ(roles[2].MemberIdArr, (std::vector<std::uint64_t>{bob.ID, ada.ID}));
  ASSERT_TRUE(roles[2].PermInfoArr);
  ASSERT_EQ(roles[2].PermInfoArr->size(), 1u);
  EXPECT_EQ((*roles[2].PermInfoArr)[0].Name, "View");
  auto idle_json = Json(roles[1]);
  // The two empty lists are encoded differently: no members gives null, no known permissions gives
  // [].
  EXPECT_TRUE(idle_json.at("member_id_arr").is_null());
  EXPECT_EQ(idle_json.at("perm_info_arr"), boost::json::array());

  model::ProjectRole one;
  EXPECT_FALSE(PrefectProjectRole(dev.ID, one));
  EXPECT_EQ(one.MemberIdArr, roles[2].MemberIdArr);
  EXPECT_EQ(one.PermInfoArr->size(), 1u);
  // The record still holds dev from the call before; a miss must reset it, which the id 0 below
  // proves, so a caller cannot go on with the old role.
  Error missing = PrefectProjectRole(9999, one);
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(one.ID, 0u);

  auto users = GetProjectRoleWithUsers(lead.ID);  // a deleted user too
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Username, "gone");
  EXPECT_TRUE(GetProjectRoleWithUsers(idle.ID).empty());
}

TEST_F(ProjectStructureTest, TreeOfProjectsAndTheirRoles) {
  auto p = PutProject("APO"), q = PutProject("BEE");
  auto r = Role(p.ID, "dev", 1);
  // Has to run after both projects are stored, so that the loaded dictionary holds them when the
  // tree is built.
  LoadDictProjects();
  auto tree = GetProjectTreeRoles();
  ASSERT_EQ(tree.size(), 2u);
  // A project's key is "0-" and its id, and a role's key adds the role id: project 1 with role 1
  // gives "0-1" and "0-1-1". With the parent's key in front, role keys cannot clash with project
  // keys.
  const std::string pk = "0-" + std::to_string(p.ID);
  EXPECT_EQ(tree[0].Title, "Project APO");
  EXPECT_EQ(tree[0].Value, pk);
  EXPECT_EQ(tree[0].Key, pk);
  ASSERT_EQ(tree[0].Children->size(), 1u);
  const auto& node = (*tree[0].Children)[0];
  EXPECT_EQ(node.Title, "dev");
  EXPECT_EQ(node.Value, pk + "-" + std::to_string(r.ID));
  EXPECT_EQ(node.Key, node.Value);
  EXPECT_EQ(Json(node).at("children"), boost::json::array());
  EXPECT_EQ(Json(tree[1]).at("children"), boost::json::array());  // a project without roles
  EXPECT_EQ(tree[1].Key, "0-" + std::to_string(q.ID));
}

TEST_F(ProjectStructureTest, UsersJoinOnlyARoleOfTheSameProject) {
  auto p = PutProject("APO"), other = PutProject("BEE");
  auto dev = Role(p.ID, "dev", 1), foreign = Role(other.ID, "admin", 1);
  Member(p.ID, dev.ID, 5);
  // Counts the stored rows anew at each call, so every case sees the effect of those before it.
  auto members = [&] { return Rows<model::ProjectUserRole>("role_id = " + std::to_string(dev.ID)).size(); };
  // The cases share one database and depend on their order. User 5 is there from the start; {5, 6,
  // 7, 6} adds 6 and 7 once each and gives 3 rows, and the last case must leave that at 3.
  struct Case {
    const char* name;
    std::uint64_t project, role;
    std::vector<std::uint64_t> users;
    bool fails;
    std::size_t rows_after;
  } cases[] = {
      {"no project", 0, dev.ID, {6}, true, 1},
      {"no role", p.ID, 0, {6}, true, 1},
      {"a role of another project", p.ID, foreign.ID, {6}, true, 1},
      {"a role that does not exist", p.ID, 9999, {6}, true, 1},
      {"nobody", p.ID, dev.ID, {}, false, 1},
      {"some hold it already; one listed twice", p.ID, dev.ID, {5, 6, 7, 6}, false, 3},
      {"all hold it", p.ID, dev.ID, {5, 6, 7}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the acting user; it ends up in CreateBy of the new rows, checked below.
    Error err = AddUsersToRole(c.project, c.role, c.users, 1);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (c.fails) {
      EXPECT_EQ(err.key(), "ParamError");
    }
    EXPECT_EQ(members(), c.rows_after);
  }
  // A refused call must write nothing to the foreign role either, which the count for dev alone
  // would not show.
  EXPECT_TRUE(Rows<model::ProjectUserRole>("role_id = " + std::to_string(foreign.ID)).empty());
  auto rows = Rows<model::ProjectUserRole>("user_id = 7");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ProjectID, p.ID);
  EXPECT_EQ(rows[0].CreateBy, 1u);
}

// ---------------------------------------------------------------- templates

TEST_F(ProjectStructureTest, TemplatesAreListedAndReadWithTheirParts) {
  model::ProjectTemplateDisplayCategory cat;
  cat.Name = "Software";
  cat = Put(cat);
  auto tpl = [&](const std::string& name, std::int64_t category, std::uint64_t weight, const std::string& styles) {
    model::ProjectTemplate t;
    t.Name = name;
    t.CategoryID = category;
    t.OrderWeight = weight;
    t.UserAvatarStyle = styles;
    t.IssueTypeJson.push_back("task");
    return Put(t);
  };
  // With the weights 1, 5, 3 and the highest first, the expected list is kanban, orphan, scrum.
  auto scrum = tpl("scrum", cat.ID, 1, "avatar,display_name");
  auto kanban = tpl("kanban", cat.ID, 5, "");
  auto orphan = tpl("orphan", 999, 3, "avatar");

  // Category 0 sets no filter, so even the template with the missing category 999 is listed;
  // asking for cat.ID below leaves it out and returns two.
  auto all = GetProjectTemplates(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Name, "kanban");
  EXPECT_EQ(all[1].Name, "orphan");
  EXPECT_EQ(all[1].CategoryName, "");  // its category is gone
  EXPECT_EQ(all[2].CategoryName, "Software");
  EXPECT_EQ(all[2].UserAvatarStyle2, (std::vector<std::string>{"avatar", "display_name"}));
  // Splitting an empty style text gives one empty string, not an empty list, so code that reads
  // this list must expect such an element.
  EXPECT_EQ(all[0].UserAvatarStyle2, (std::vector<std::string>{""}));
  EXPECT_EQ(all[0].IssueTypeJson2, (std::vector<std::string>{"task"}));
  EXPECT_EQ(Json(all[0]).at("subsystem_json_2"), boost::json::array());
  EXPECT_EQ(GetProjectTemplates(cat.ID).size(), 2u);
  auto stamped = cat;  // the stored stamps are the insert's
  stamped.CreatedAt = 1700000000;
  stamped.UpdatedAt = 0;
  EXPECT_EQ(FormatProjectTemplateDisplayCategory(stamped).CreateTimeText, "2023-11-14 22:13:20");
  EXPECT_EQ(FormatProjectTemplateDisplayCategory(stamped).UpdateTimeText, "");
  (void)orphan;

  model::ProjectTplRole dev;
  dev.ProjectTplID = scrum.ID;
  dev.Name = "dev";
  dev.OrderWeight = 2;
  dev = Put(dev);
  model::ProjectTplRole guest = dev;
  // The copy still has dev's id; zero makes Put store a second row with an id of its own. The
  // copied module below needs the same.
  guest.ID = 0;
  guest.Name = "guest";
  guest.OrderWeight = 1;
  guest = Put(guest);
  model::ProjectTplRoleRelation perm;
  perm.ProjectTplID = scrum.ID;
  perm.RoleID = dev.ID;
  perm.PermKey = "issue.view";
  perm = Put(perm);
  model::ProjectTplModule module;
  module.ProjectTplID = scrum.ID;
  module.Name = "core";
  module = Put(module);
  model::ProjectTplModule other_module = module;
  other_module.ID = 0;
  // A module of another template, there to show that reading scrum returns its own module alone.
  other_module.ProjectTplID = kanban.ID;
  other_module = Put(other_module);

  auto data = GetProjectTemplate(scrum.ID);
  EXPECT_EQ(data.BaseInfo.Name, "scrum");
  ASSERT_EQ(data.Modules->size(), 1u);
  ASSERT_EQ(data.Roles->size(), 2u);
  EXPECT_EQ((*data.Roles)[0].Name, "guest");  // lowest weight first
  EXPECT_EQ(Json((*data.Roles)[0]).at("perms"), boost::json::array());
  ASSERT_EQ((*data.Roles)[1].Perms->size(), 1u);
  EXPECT_EQ((*(*data.Roles)[1].Perms)[0].PermKey, "issue.view");

  // An unknown id is no error: the answer has an info record with id 0, and its lists are encoded
  // as [] rather than null.
  auto none = Json(GetProjectTemplate(4242));
  EXPECT_EQ(none.at("info").as_object().at("id"), 0);
  for (const char* part : {"modules", "roles", "labels", "category_labels"}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(none.at(part), boost::json::array());
  }
}

TEST_F(ProjectStructureTest, OneFieldOfATemplateChanges) {
  model::ProjectTemplate t;
  t.Name = "scrum";
  t.AvatarType = "emoji";
  t.AvatarForeground = "#fff";
  t = Put(t);
  // Reads the row from the database, because t keeps the values from before the updates.
  auto read = [&] {
    model::ProjectTemplate out;
    EXPECT_FALSE(orm::From<model::ProjectTemplate>(*GlobalDB).Where("id = ?", t.ID).First(out));
    return out;
  };
  // All cases change the same row in turn. The refused ones come last, so the checks after the
  // loop also show that they left the earlier values alone; the string given for
  // user_avatar_style_2 must not replace the stored list.
  struct Case {
    const char* field;
    const char* value;  // JSON
    bool fails;
  } cases[] = {
      {"avatar", R"({"avatar":"a.png","avatar_background":"#000"})", false},
      {"user_avatar_style_2", R"(["avatar","username"])", false},
      {"category_id", "12", false},
      {"is_strict_status_flow", "1", false},
      {"issue_type_json", R"(["task","bug"])", false},
      {"id", "77", true},
      {"created_at", "5", true},
      {"no_such_column", "1", true},
      {"user_avatar_style_2", R"("avatar")", true},
      {"avatar", R"("a.png")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Error err = UpdateProjectTemplate(t.ID, c.field, orm::json::Parse(c.value));
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.message();
  }
  auto after = read();
  // The one field "avatar" takes an object and writes four columns: the two given keys are stored,
  // and the two left out lose their old values "emoji" and "#fff".
  EXPECT_EQ(after.Avatar, "a.png");
  EXPECT_EQ(after.AvatarType, "");  // missing in the value: emptied
  EXPECT_EQ(after.AvatarForeground, "");
  EXPECT_EQ(after.AvatarBackground, "#000");
  // The JSON list is stored as one text joined by commas, the form that the template list splits
  // again.
  EXPECT_EQ(after.UserAvatarStyle, "avatar,username");
  EXPECT_EQ(after.CategoryID, 12);
  EXPECT_EQ(after.IsStrictStatusFlow, 1);
  EXPECT_EQ(after.IssueTypeJson.items(), (std::vector<std::string>{"task", "bug"}));
  EXPECT_EQ(after.ID, t.ID);
  EXPECT_NE(after.CreatedAt, 5);
}

}  // namespace
}  // namespace morvane::service
