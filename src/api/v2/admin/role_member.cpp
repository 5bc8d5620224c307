// Project-role membership from the administration area. The user, project
// and role of the path are loaded first, and the listed roles must be roles
// of the path's project: a role of another project answers as a missing one.
// Replacing a user's roles or a role's holders is one transaction, so a
// failure leaves the old membership.

#include "api/v2/admin/role_member.hpp"

#include <boost/json/array.hpp>

#include "api/v2/admin/posted_users.hpp"
#include "records/request/admin.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_role_service.hpp"
#include "service/project/role_membership.hpp"

namespace morvane::api {
namespace role_member_api {
namespace {

using model::ProjectRole;
namespace request = model::request;

Result<ProjectRole> PathRole(web::Context& c) { return Load<ProjectRole>(c, PathId(c, "role_id")); }

Answer TreeRoles(web::Context&) { return OkWith(service::GetProjectTreeRoles()); }

Answer UserRoles(web::Context& c) {
  auto user = Load<model::User>(c, PathId(c));
  if (!user) return user.answer();
  auto project = Load<model::Project>(c, PathId(c, "project_id"));
  if (!project) return project.answer();
  service::UserProjectRoles roles = service::GetUserProjectRoles(user->ID, project->ID);
  boost::json::object out;
  out["project_has_roles"] = orm::json::Put(roles.project_roles);
  out["user_has_role_id_arr"] = orm::json::Put(roles.user_role_ids);
  return OkWithValue(std::move(out));
}

// PATCH "admin/user/:id/project/:project_id/roles": the listed roles become
// the user's only roles in the project; an empty list takes every one.
Answer AssignRoles(web::Context& c) {
  auto user = Load<model::User>(c, PathId(c));
  if (!user) return user.answer();
  auto project = Load<model::Project>(c, PathId(c, "project_id"));
  if (!project) return project.answer();
  auto body = Bind<request::SystemAssignProjectRolesToUser>(c);
  if (!body) return body.answer();
  auto ids = IdList(body->RoleIDArr.value_or(Ids{}));
  if (!ids) return ids.answer();
  auto roles = LoadAll<ProjectRole>(c, *ids);
  if (!roles) return roles.answer();
  for (const ProjectRole& role : *roles)
    if (role.ProjectID != project->ID) return NotFound();
  if (orm::Error err = service::PermissionProject{}.UserAddRoles(project->ID, user->ID, *ids))
    return Failed(err, Cause::kInMessage);
  service::LoadDictProjectMembers(project->ID);
  return Ok();
}

// POST "admin/user/project_role/:role_id/add_users": the listed users become
// the role's only holders.
Answer ReplaceHolders(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  auto body = Bind<request::SystemAssignUsersToProjectRole>(c);
  if (!body) return body.answer();
  auto ids = PostedUserIds(c, body->UserIDArr);
  if (!ids) return ids.answer();
  if (orm::Error err = service::PermissionProject{}.RoleAddUsers(role->ProjectID, role->ID, *ids))
    return Failed(err, Cause::kInMessage);
  service::LoadDictProjectMembers(role->ProjectID);
  return Ok();
}

Answer AddHolder(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  auto user = Load<model::User>(c, PathId(c, "user_id"));
  if (!user) return user.answer();
  bool had = false;
  if (orm::Error err = service::PermissionProject{}.RoleAddUser(role->ProjectID, role->ID, user->ID, had))
    return Failed(err, Cause::kInMessage);
  if (had) return Refusal("UserExist");
  service::LoadDictProjectMembers(role->ProjectID);
  return Ok();
}

Answer RemoveHolders(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  auto ids = IdList(c.Param("ids"));
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  if (service::Error err = service::RemoveProjectRoleHolders(*role, *ids)) return utils::Error::Text(err.message());
  return Ok();
}

Answer Holders(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  return OkWith(service::GetProjectRoleWithUsers(role->ID));
}

}  // namespace
}  // namespace role_member_api

std::vector<NamedHandler> ProjectRoleMemberHandlers() {
  using namespace role_member_api;
  return {{"adminApi.GetProjectTreeRoles", TreeRoles},
          {"adminApi.UserJoinedProjectHasRoles", UserRoles},
          {"adminApi.AssignUserToRoles", AssignRoles},
          {"adminApi.AddUsersToRole", ReplaceHolders},
          {"adminApi.AddUserToRole", AddHolder},
          {"adminApi.DeleteUsersForRole", RemoveHolders},
          {"adminApi.GetRoleUsers", Holders}};
}

}  // namespace morvane::api
