/*
 * Builds one demo project step by step, the later steps using the ids that earlier inserts put
 * into their records. Start makes the user, organisation, project, options, role, grant and
 * memberships, returning at the first failure, then goes on to labels, categories, modules and
 * sprints, where a failed insert doesn't stop it. What was made is kept in the Added members, and
 * MockTableViewIssues takes its ids from there, so it has to run after those steps. The caches are
 * refreshed last, when the rows are in place.
 */
#include "mock/project.hpp"

#include <memory>

#include "dao/project_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "dao/project_role.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "mock/fakers.hpp"
#include "mock/test_init.hpp"
#include "orm/json.hpp"
#include "service/shared/permission.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/project_cache.hpp"
#include "utils/datetime.hpp"

namespace morvane::mock {
namespace {

// The administrator of a new installation, who joins every demo project.
constexpr std::uint64_t kAdministratorId = 1;
// The global role of the administrators.
constexpr std::uint64_t kAdministratorRoleId = 1;

// One row of the issue table. sprint, labels and module are positions in AddedProjectSprints,
// AddedProjectLabels and AddedProjectModules, not ids, and the positions match the names only when
// every insert before succeeded.
struct DemoIssue {
  const char* summary;
  const char* type;
  const char* priority;
  const char* status;
  const char* resolve;
  int sprint;                  // 0: Sprint-1, 1: Sprint-2
  int labels[2];               // of label-1 to label-3
  int module;                  // 0: Mock-1, 1: Mock-2
};

// Read by position: with every insert done, Mock-xxx4 goes to Sprint-2 with label-2 and label-3
// and module Mock-2.
constexpr DemoIssue kDemoIssues[] = {
    {"Mock-xxx1", "bug", "high", "pending", "fixed", 0, {0, 1}, 0},
    {"Mock-xxx2", "bug", "high", "doing", "delay", 1, {0, 1}, 1},
    {"Mock-xxx3", "task", "normal", "complete", "in_complete", 1, {0, 1}, 1},
    {"Mock-xxx4", "task", "normal", "complete", "done", 1, {1, 2}, 1},
    {"Mock-xxx5", "task", "normal", "delay", "done", 0, {1, 2}, 0},
    {"Mock-xxx6", "task", "high", "near_complete", "not_fix", 0, {0, 2}, 0},
    {"Mock-xxx7", "bug", "high", "pause", "invalid", 0, {0, 2}, 0},
    {"Mock-xxx8", "bug", "high", "pause", "not_reproduce", 0, {0, 2}, 0},
};

struct DemoLabel {
  const char* name;
  const char* color;
};
constexpr DemoLabel kDemoLabels[] = {
    {"label-1", "#f50"}, {"label-2", "#2db7f5"}, {"label-3", "#87d068"}, {"label-4", "#108ee9"}};

}  // namespace

void Project::Start(Faker& faker, std::ostream& out, std::ostream& err) {
  TestInit(err);
  if (GlobalLogger) GlobalLogger->Info("Project Start ");

  // The demo user, signed in.
  model::User user;
  // These three are filled here, so FakerUser keeps them and supplies the openid, password, avatar
  // and status.
  user.Username = "Mock-" + faker.Letters(16);
  user.DisplayName = "Mock-" + faker.ChineseName();
  user.Email = faker.Letters(16) + "@example.com";
  std::string token;
  if (service::Error e = FakerUser(faker, user, token, out)) {
    out << "FakerUser failed:" << ErrorText(e) << "\n";
    return;
  }
  // Copied after FakerUser, so that it carries the id of the stored row. Jwt is empty when the
  // signing failed, which doesn't end the run.
  AddedUser = user;
  Jwt = token;
  if (!user.Username.empty()) AddedUsernames.push_back(user.Username);

  model::Org org;
  // Only the name is set; FakerOrg supplies the path, which the project copies below.
  org.Name = "Mock-" + faker.Name();
  if (service::Error e = FakerOrg(faker, org, user.ID)) {
    out << "FakerOrg failed:" << ErrorText(e) << "\n";
    return;
  }
  out << "FakerOrg org:" << orm::json::Encode(org) << "\n";
  AddedOrg = org;
  AddedOrgs.push_back(org);

  model::Project project;
  project.OrgID = static_cast<std::int64_t>(org.ID);
  project.OrgPath = org.Path;
  project.Archived = 2;
  project.Name = "Mock-" + faker.ChineseName();
  if (service::Error e = FakerProject(faker, project)) {
    out << "FakerProject failed err: " << ErrorText(e) << "\n";
    return;
  }
  AddedProject = project;
  AddedProjects.push_back(project);

  model::ProjectOption option;
  option.ProjectID = project.ID;
  option.DefaultIssueTypeKey = "task";
  option.ProjectView = "issue";
  option.IssueView = "table";
  if (orm::Error e = dao::GetProjectOptionDao().Replace(project.ID, option)) {
    out << "dao.GetProjectOptionDao().Insert err: " << e.message() << " " << orm::json::Encode(option) << "\n";
    return;
  }
  // Reads the stored row back; when that fails, the values just written stand in for it.
  if (dao::GetProjectOptionDao().GetByProjectID(project.ID, AddedProjectOption)) AddedProjectOption = option;

  model::ProjectRole role;
  role.ProjectID = project.ID;
  role.Name = "admin";
  role.CreateBy = user.ID;
  if (orm::Error e = dao::GetProjectRoleDao().Insert(role)) {
    out << "dao.GetProjectRoleDao().Insert err: " << e.message() << " " << orm::json::Encode(role) << "\n";
    return;
  }
  AddedProjectRoles.push_back(role);

  const service::PermissionProject permissions;
  model::ProjectRoleRelation grant;
  if (orm::Error e = permissions.RoleAddPerm(project.ID, role.ID, "PermProjectManage", grant)) {
    out << "service.GetPermissionProject(nil).RoleAddPerm err: " << e.message() << "\n";
    return;
  }
  AddedProjectRoleRelations.push_back(grant);

  // The demo user and the administrator get the same role, the one that was just granted
  // PermProjectManage. If the second addition fails, the first membership stays.
  for (std::uint64_t member : {user.ID, kAdministratorId}) {
    model::ProjectUserRole membership;
    if (orm::Error e = permissions.UserAddRole(project.ID, member, role.ID, membership)) {
      out << "service.GetPermissionProject(nil).UserAddRole err: " << e.message() << "\n";
      return;
    }
    AddedProjectUserRoles.push_back(membership);
  }

  // The global role is an extra: a failure is logged, if there is a logger, and the run goes on.
  if (orm::Error e = service::AddUser2Role(user.ID, kAdministratorRoleId); e && GlobalLogger) {
    GlobalLogger->Error("service.AddUser2Role err:" + e.message(),
                        {{"userID", user.ID}, {"roleID", kAdministratorRoleId}});
  }

  for (const DemoLabel& l : kDemoLabels) {
    model::ProjectLabel label;
    label.ProjectID = project.ID;
    label.Name = l.name;
    label.Color = l.color;
    label.CreateBy = user.ID;
    // A label that fails is left out, so the later ones move up one position in
    // AddedProjectLabels.
    if (!dao::GetProjectLabelDao().Insert(label)) AddedProjectLabels.push_back(label);
  }

  // Each category holds two of the labels made above (of those there are).
  struct DemoCategory {
    const char* name;
    std::size_t labels[2];
    const char* color;
  };
  for (const DemoCategory& c : {DemoCategory{"Category-1", {0, 1}, "#2db7f5"}, DemoCategory{"Category-2", {2, 3}, "#108ee9"}}) {
    model::ProjectCategoryLabel category;
    category.ProjectID = project.ID;
    category.Name = c.name;
    category.Color = c.color;
    category.CreateBy = user.ID;
    // Positions past the end are passed over: with only three labels made, Category-2 gets the
    // third alone.
    std::vector<std::uint64_t> ids;
    for (std::size_t at : c.labels)
      if (at < AddedProjectLabels.size()) ids.push_back(AddedProjectLabels[at].ID);
    category.LabelIdArr = ids;
    (void)dao::GetProjectCategoryLabelDao().Insert(category);
    AddedProjectCategoryLabels.push_back(category);
  }

  for (const char* name : {"Mock-1", "Mock-2"}) {
    model::ProjectModule module;
    module.ProjectID = project.ID;
    module.Name = name;
    module.Description = faker.Letters(32);
    module.CreateBy = user.ID;
    if (!dao::GetProjectModuleDao().Insert(module)) AddedProjectModules.push_back(module);
  }

  for (const char* name : {"Sprint-1", "Sprint-2"}) {
    model::ProjectSprint sprint;
    sprint.ProjectID = project.ID;
    sprint.Name = name;
    sprint.CreateBy = user.ID;
    if (!dao::GetProjectSprintDao().Insert(sprint)) AddedProjectSprints.push_back(sprint);
  }

  MockTableViewIssues(faker, out);

  // Both reloads wait until the rows are written; run earlier, they would miss the ones added
  // after them.
  service::SyncDict("users");
  service::LoadDictProject(project.ID);

  // Only this installation's database of the Redis server.
  if (std::shared_ptr<RedisClient> redis = GlobalRedis) (void)redis->Command({"FLUSHDB"});
}

void Project::MockTableViewIssues(Faker& faker, std::ostream& out) {
  // The highest positions in kDemoIssues are 2 for labels and 1 for sprints, so these sizes keep
  // the indexing below inside the vectors.
  if (AddedProjectLabels.size() < 3 || AddedProjectCategoryLabels.size() < 2 || AddedProjectSprints.size() < 2)
    return;
  // Now in universal time, as the issue routes take date-times.
  const std::string now = utils::TimeToDateTime(utils::GetUnixTime());
  for (const DemoIssue& d : kDemoIssues) {
    model::IssueAdd request;
    request.ProjectId = AddedProject.ID;
    request.Summary = d.summary;
    request.TypeKey = d.type;
    request.PriorityKey = d.priority;
    request.StatusKey = d.status;
    request.ResolveKey = d.resolve;
    request.AssigneeId = AddedUser.ID;
    // One reading of the clock serves all the issues, so each starts and is due at the same
    // moment.
    request.StartDateTime = now;
    request.DueDateTime = now;
    request.SprintID = AddedProjectSprints[static_cast<std::size_t>(d.sprint)].ID;
    request.LabelIdArr = std::vector<std::uint64_t>{AddedProjectLabels[static_cast<std::size_t>(d.labels[0])].ID,
                                                    AddedProjectLabels[static_cast<std::size_t>(d.labels[1])].ID};
    // Modules aren't part of the test at the top, so the position is checked here and the issue
    // goes without a module when there is none.
    if (static_cast<std::size_t>(d.module) < AddedProjectModules.size())
      request.ModuleID = AddedProjectModules[static_cast<std::size_t>(d.module)].ID;
    // The third issue is the demo user's own, who also assists on it.
    const bool own = std::string_view(d.summary) == "Mock-xxx3";
    if (own) request.AssistantsIdArr = std::vector<std::uint64_t>{AddedUser.ID};
    model::Issue issue;
    // The other seven are created with creator 0. The request has no description, so FakerIssue
    // fills in 64 letters.
    if (service::Error e = FakerIssue(faker, request, own ? AddedUser.ID : 0, issue)) {
      out << "FakerIssue failed err: " << ErrorText(e) << "\n";
      // One failed issue is skipped; the rest are still tried.
      continue;
    }
    AddedIssues.push_back(issue);
  }
}

}  // namespace morvane::mock
