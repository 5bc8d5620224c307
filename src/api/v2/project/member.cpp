// projectMemberApi. A user is a member of a project while at least one
// project_user_role row names both; each row gives one role. The roles a
// request names are loaded through the kit, so they are the project's own;
// every write publishes one member event per stored change and reloads the
// project's members in the per-project cache.

#include "api/v2/project/member.hpp"

#include "event/events.hpp"
#include "records/request/project.hpp"
#include "records/response/project.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/user_format.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_member.hpp"

namespace morvane::api {
namespace {

// The user of the path's "user_id" (any text that is no id names nobody).
Result<model::User> PathUser(web::Context& c) {
  return Load<model::User>(c, ParseId(c.Param("user_id")), NotFoundNamed("user_id"));
}

// The listed records, every one of them; `name` names the list in the refusal.
template <class T>
Result<std::vector<T>> Listed(web::Context& c, const std::optional<Ids>& listed, std::string_view name) {
  Result<Ids> ids = IdList(listed.value_or(Ids{}));
  if (!ids) return ids.answer();
  return LoadAll<T>(c, *ids, NotFoundNamed(name));
}

Answer Gets(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::ProjectMembers(project->ID));
}

Answer GetsUnJoined(web::Context& c) {
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  std::vector<response::UserFormatted> users = service::UsersOutsideProject(project->ID);
  if (users.empty()) return OkWithValue(nullptr);
  return OkWith(std::move(users));
}

Answer Get(web::Context& c) {
  Result<model::User> user = PathUser(c);
  if (!user) return user.answer();
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  return OkWith(service::FormatMember(service::FormatUser(*user), project->ID));
}

Answer Add(web::Context& c) {
  auto in = Bind<model::ProjectMemberAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  // Every listed user and role must exist, the roles in this project.
  auto users = Listed<model::User>(c, in->UserIdArr, "user_id_arr");
  if (!users) return users.answer();
  if (users->empty()) return NotFoundNamed("user_id_arr");
  auto roles = Listed<model::ProjectRole>(c, in->RoleIdArr, "role_id_arr");
  if (!roles) return roles.answer();
  if (roles->empty()) return NotFoundNamed("role_id_arr");

  // The pairs held already are skipped; the others are stored together.
  std::vector<service::AddedMember> added;
  if (utils::Error err = service::AddMembers(project->ID, *users, *roles, UserId(c), added)) {
    return Failed(err, Cause::kInMessage);
  }
  for (const service::AddedMember& row : added) {
    event::ProjectMemberPayload payload;
    payload.ProjectID = project->ID;
    payload.Member = *row.user;
    Publish(c, event::ProjectMemberAdd{}, std::move(payload));
  }
  service::LoadDictProject(project->ID);
  return Ok();
}

Answer PutMemberRoles(web::Context& c) {
  Result<model::User> member = PathUser(c);
  if (!member) return member.answer();
  // A body that cannot be bound leaves its fields as bound; no rules are checked.
  auto in = Bind<model::ProjectMemberUpdate>(c, {From::kBody, OnBadInput::kKeep, false});
  if (!in) return in.answer();
  // The body's project must be the one the permission check passed.
  auto project = Load<model::Project>(c, in->ProjectID, NotFoundNamed("project_id"));
  if (!project) return project.answer();
  auto roles = Listed<model::ProjectRole>(c, in->RoleIdArr, "role_id_arr");
  if (!roles) return roles.answer();

  std::vector<model::ProjectRole> before = service::MemberRoles(project->ID, member->ID);
  Ids granted;
  for (const auto& role : *roles) granted.push_back(role.ID);
  // All or nothing: a failed write leaves the member's roles as they were.
  if (orm::Error err = service::PermissionProject().UserAddRoles(project->ID, member->ID, granted, UserId(c))) {
    return Failed(err, Cause::kInMessage);
  }
  event::ProjectMemberUpdatePayload payload;
  payload.ProjectID = project->ID;
  payload.Member = *member;
  payload.UpdatePreRoles = std::move(before);
  payload.UpdateRoles = std::move(*roles);
  Publish(c, event::ProjectMemberUpdate{}, std::move(payload));
  service::LoadDictProjectMembers(project->ID);
  return Ok();
}

Answer Delete(web::Context& c) {
  Result<model::User> member = PathUser(c);
  if (!member) return member.answer();
  Result<model::Project> project = LoadRequestProject(c);
  if (!project) return project.answer();
  if (utils::Error err = service::RemoveMember(project->ID, member->ID)) return Failed(err, Cause::kInMessage);
  event::ProjectMemberDeletePayload payload;
  payload.ProjectID = project->ID;
  payload.Member = *member;
  Publish(c, event::ProjectMemberDelete{}, std::move(payload));
  service::LoadDictProjectMembers(project->ID);
  return Ok();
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
