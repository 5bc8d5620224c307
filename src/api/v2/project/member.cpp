// projectMemberApi. A user is a member of a project while at least one
// project_user_role row names both; each row gives one role. Every write checks
// that the roles belong to the project, publishes one member event per stored
// change and reloads the project's members in the per-project cache.

#include "api/v2/project/member.hpp"

#include <algorithm>

#include "api/v2/user/me.hpp"
#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/user.hpp"
#include "event/events.hpp"
#include "orm/json.hpp"
#include "records/request/project.hpp"
#include "records/response/project.hpp"
#include "service/project/dict_cache.hpp"
#include "service/project/project_cache.hpp"
#include "service/project/project_id.hpp"
#include "service/account/permission.hpp"
#include "service/account/user_format.hpp"

namespace morvane::api {
namespace {

using Ids = std::vector<std::uint64_t>;

bool Contains(const Ids& ids, std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The member's roles in the project, an empty list when there are none.
std::vector<model::ProjectRole> RolesOf(std::uint64_t project_id, std::uint64_t user_id) {
  std::vector<model::ProjectRole> roles;
  Ids ids = dao::GetProjectUserRoleDao().GetRoleIdArrByUserIDProjectId(user_id, project_id);
  if (!ids.empty()) dao::GetProjectRoleDao().GetsByIDArr(ids, roles);
  return roles;
}

response::Member MemberOf(const response::UserFormatted& user, std::uint64_t project_id) {
  response::Member out;
  out.UserInfo = user;
  DropSecrets(out.UserInfo);
  out.Roles = RolesOf(project_id, user.ID);
  return out;
}

model::User CurrentUser(std::uint64_t user_id) {
  model::User user;
  dao::GetUserMainDao().Get(user_id, user);
  return WithoutSecrets(std::move(user));
}

Answer NotFound(web::Context& c, std::string_view field) {
  return ServerErrorWithMsg(std::string(field) + " " + Lang(c)("DataNotFound"));
}

// A role that is not one of the project's own: the refusal, else nothing.
std::optional<Answer> ForeignRole(const std::vector<model::ProjectRole>& roles, std::uint64_t project_id) {
  for (const auto& role : roles) {
    if (role.ProjectID != project_id) return Answer(utils::Error::Key("AuthInvalid"));
  }
  return std::nullopt;
}

model::ProjectUserRole Row(std::uint64_t project_id, std::uint64_t user_id, std::uint64_t role_id,
                           std::uint64_t create_by) {
  model::ProjectUserRole row;
  row.ProjectID = project_id;
  row.UserID = user_id;
  row.RoleID = role_id;
  row.CreateBy = create_by;
  return row;
}

orm::Error DeleteMembership(std::uint64_t project_id, std::uint64_t user_id) {
  model::ProjectUserRole filter;
  filter.ProjectID = project_id;
  filter.UserID = user_id;
  return dao::GetProjectUserRoleDao().DeleteByWhere(filter);
}

Answer Gets(web::Context& c) {
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  boost::json::array list;
  for (const auto& user : service::GetProjectJoinUser(project->ID)) {
    list.push_back(orm::json::Put(MemberOf(user, project->ID)));
  }
  return response::OkWithData(std::move(list), Lang(c));
}

Answer GetsUnJoined(web::Context& c) {
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  Ids members = dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(project->ID);
  boost::json::array list;
  if (auto users = service::GetDict().Users) {
    for (auto& user : *users) {
      if (Contains(members, user.ID)) continue;
      DropSecrets(user);
      list.push_back(orm::json::Put(user));
    }
  }
  if (list.empty()) return response::OkWithData(nullptr, Lang(c));
  return response::OkWithData(std::move(list), Lang(c));
}

Answer Get(web::Context& c) {
  Result<model::User> user = CheckUserID(c);
  if (!user) return user.answer();
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  return OkWith(MemberOf(service::FormatUser(*user), project->ID), c);
}

Answer Add(web::Context& c) {
  model::ProjectMemberAdd in;
  if (std::string err = ShouldBind(c, in); !err.empty()) {
    return response::Result(utils::Error::kRetInvalid, boost::json::value(err), err);
  }
  if (utils::Error err = Validate(c, in)) return err;
  const std::uint64_t current_id = UserId(c);
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  const std::uint64_t project_id = project->ID;

  std::vector<model::User> users;
  if (dao::GetUserMainDao().GetBatchFromID(in.UserIdArr.value_or(Ids{}), users) || users.empty()) {
    return NotFound(c, "user_id_arr");
  }
  std::vector<model::ProjectRole> roles;
  if (dao::GetProjectRoleDao().GetsByIDArr(in.RoleIdArr.value_or(Ids{}), roles) || roles.empty()) {
    return NotFound(c, "role_id_arr");
  }
  if (auto refused = ForeignRole(roles, project_id)) return *refused;

  const model::User current = CurrentUser(current_id);
  for (const auto& user : users) {
    Ids held = dao::GetProjectUserRoleDao().GetRoleIdArrByProjectIDUserID(project_id, user.ID);
    for (const auto& role : roles) {
      if (Contains(held, role.ID)) continue;
      model::ProjectUserRole row = Row(project_id, user.ID, role.ID, current_id);
      // A failed insert is logged by the data layer; only stored rows are told.
      if (dao::GetProjectUserRoleDao().Insert(row)) continue;
      held.push_back(role.ID);
      event::ProjectMemberPayload payload;
      payload.CurrentUserID = current_id;
      payload.CurrentUser = current;
      payload.ProjectID = project_id;
      payload.Member = WithoutSecrets(user);
      event::Trigger(event::ProjectMemberAdd{}, std::move(payload), Snapshot(c, project_id));
    }
  }
  service::LoadDictProject(project_id);
  return response::Ok(Lang(c));
}

Answer PutMemberRoles(web::Context& c) {
  Result<model::User> member = CheckUserID(c);
  if (!member) return member.answer();
  model::ProjectMemberUpdate in;
  // A body that cannot be bound leaves its fields as bound; no rules are checked.
  ShouldBind(c, in);
  model::Project project;
  if (in.ProjectID == 0 || dao::GetProjectMainDao().Get(in.ProjectID, project) || project.ID == 0) {
    return NotFound(c, "project_id");
  }
  // The body's project must be the one the permission check passed.
  if (project.ID != service::ParseId(c.Param("project_id"))) return utils::Error::Key("AuthInvalid");
  const std::uint64_t project_id = project.ID;

  std::vector<model::ProjectRole> roles;
  const Ids role_ids = in.RoleIdArr.value_or(Ids{});
  if (role_ids.empty() || dao::GetProjectRoleDao().GetsByIDArr(role_ids, roles)) roles.clear();
  if (auto refused = ForeignRole(roles, project_id)) return *refused;

  std::vector<model::ProjectRole> before = RolesOf(project_id, member->ID);
  const std::uint64_t current_id = UserId(c);
  Ids granted;
  for (const auto& role : roles) granted.push_back(role.ID);
  // All or nothing: a failed write leaves the member's roles as they were.
  if (orm::Error err = service::PermissionProject().UserAddRoles(project_id, member->ID, granted, current_id)) {
    return ServerErrorWithMsg(err.message());
  }
  event::ProjectMemberUpdatePayload payload;
  payload.CurrentUserID = current_id;
  payload.CurrentUser = CurrentUser(current_id);
  payload.ProjectID = project_id;
  payload.Member = WithoutSecrets(*member);
  payload.UpdatePreRoles = std::move(before);
  payload.UpdateRoles = std::move(roles);
  event::Trigger(event::ProjectMemberUpdate{}, std::move(payload), Snapshot(c, project_id));
  service::LoadDictProjectMembers(project_id);
  return response::Ok(Lang(c));
}

Answer Delete(web::Context& c) {
  Result<model::User> member = CheckUserID(c);
  if (!member) return member.answer();
  Result<model::Project> project = CheckProjectID(c);
  if (!project) return project.answer();
  const std::uint64_t project_id = project->ID;
  if (orm::Error err = DeleteMembership(project_id, member->ID)) return ServerErrorWithMsg(err.message());
  const std::uint64_t current_id = UserId(c);
  event::ProjectMemberDeletePayload payload;
  payload.CurrentUserID = current_id;
  payload.CurrentUser = CurrentUser(current_id);
  payload.ProjectID = project_id;
  payload.Member = WithoutSecrets(*member);
  event::Trigger(event::ProjectMemberDelete{}, std::move(payload), Snapshot(c, project_id));
  service::LoadDictProjectMembers(project_id);
  return response::Ok(Lang(c));
}

}  // namespace

std::vector<NamedHandler> ProjectMemberHandlers() {
  return {{"projectMemberApi.Gets", Gets},
          {"projectMemberApi.GetsUnJoined", GetsUnJoined},
          {"projectMemberApi.Get", Get},
          {"projectMemberApi.Add", Add},
          {"projectMemberApi.PutMemberRoles", PutMemberRoles},
          {"projectMemberApi.Delete", Delete}};
}

}  // namespace morvane::api
