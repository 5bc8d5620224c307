// projectRoleApi: the roles of a project. Roles named by id are loaded through
// the kit, so they are roles of the request's project; the users a request
// names must exist, and permission keys must be keys of the catalogue (the
// service checks them).

#include "api/v2/project_dict/roles.hpp"

#include <optional>
#include <string>
#include <utility>

#include "event/events.hpp"
#include "records/request/project.hpp"
#include "service/project/project_role_edit.hpp"
#include "service/project/project_role_service.hpp"

namespace morvane::api {
namespace project_roles {

using model::ProjectRole;

// The role of the path's "id", read as a decimal id: 0 or no number is
// "ParamError"; `missing` answers a role that is not the project's.
Result<ProjectRole> RoleOfPath(web::Context& c, const Answer& missing, bool zero_is_param_error = true) {
  const std::uint64_t id = ParseId(c.Param("id"));
  // RoleDelete passes false, so there an id of 0 goes on to Load and is answered with `missing`.
  if (id == 0 && zero_is_param_error) return ParamError();
  return Load<ProjectRole>(c, id, missing);
}

// The listed users, each once, when every one exists.
Result<Ids> ExistingUsers(web::Context& c, const std::optional<std::vector<std::uint64_t>>& listed) {
  // An absent list counts as an empty one, so the callers need not tell the two apart.
  auto ids = IdList(listed.value_or(std::vector<std::uint64_t>{}));
  if (!ids) return ids.answer();
  // One user that cannot be loaded refuses the whole list with a parameter error naming "user_id".
  // The records are then dropped and only the ids returned.
  auto users = LoadAll<model::User>(c, *ids, ParamError("user_id"));
  if (!users) return users.answer();
  return std::move(*ids);
}

Answer RoleList(web::Context& c) {
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  // Stays unset when the project has no roles, so the answer then carries an empty optional
  // instead of an empty list.
  std::optional<std::vector<ProjectRole>> roles;
  if (auto list = service::GetProjectRoles(project->ID); !list.empty()) roles = std::move(list);
  return OkWith(std::move(roles));
}

Answer RoleOne(web::Context& c) {
  auto role = RoleOfPath(c, Refusal("ServerError"));
  if (!role) return role.answer();
  ProjectRole full;
  // The first load proves that the role is the project's. The service then reads it again by id
  // into `full`, and that second record is what gets answered.
  if (utils::Error err = service::PrefectProjectRole(role->ID, full)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(full));
}

Answer RoleNameExist(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWithValue(service::ProjectRoleNameUsed(*project, name));
}

Answer RoleAdd(web::Context& c) {
  auto in = Bind<model::ProjectRoleAdd>(c, {From::kBody, OnBadInput::kInvalid});
  if (!in) return in.answer();
  auto project = LoadRequestProject(c);
  if (!project) return project.answer();
  // The project named in the body must be the request's own; this is settled before the name and
  // the members are looked at.
  if (in->ProjectID != project->ID) return Refusal("AuthInvalid");
  if (service::ProjectRoleNameUsed(project->ID, in->Name)) return Refusal("NameExist");
  // Members are checked before the role is written, so an unknown user leaves no role behind.
  auto members = ExistingUsers(c, in->MemberIdArr);
  if (!members) return members.answer();
  ProjectRole role;
  role.ProjectID = project->ID;
  role.Name = in->Name;
  role.Description = in->Description;
  // The role, its permission keys and its members go to the service in one call; absent
  // permissions are passed as an empty list.
  if (utils::Error err = service::AddProjectRole(role, in->PermsArr.value_or(std::vector<std::string>{}), *members))
    return err;
  Publish(c, event::ProjectRoleAdd{}, {.ProjectRole = role});
  return OkWith(std::move(role));
}

Answer RoleUpdate(web::Context& c) {
  // Only the form of the id is tested here, and the role is loaded after the body. A bad body for
  // a missing role is therefore answered as a parameter error, not as not found.
  if (ParseId(c.Param("id")) == 0) return ParamError();
  auto in = Bind<model::ProjectRoleUpdate>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  auto role = RoleOfPath(c, NotFound());
  if (!role) return role.answer();
  // The bound name is checked on each update, even if it did not change, and the role's own id is
  // passed along with it.
  if (service::ProjectRoleNameUsed(role->ProjectID, in->Name, role->ID)) return Refusal("NameExist");
  // The service gets an empty list both when no permissions were posted and when an empty list
  // was.
  const std::vector<std::string> keys = in->PermsArr.value_or(std::vector<std::string>{});
  if (utils::Error err = service::ChangeProjectRole(*role, in->Name, in->Description, keys)) return err;
  event::ProjectRoleUpdatePayload payload{.UpdatePreProjectRole = *role};
  payload.RequestData["Name"] = boost::json::string(in->Name);
  // The event keeps the difference that `keys` loses: null when no permissions were posted, an
  // array otherwise.
  payload.RequestData["PermsArr"] = in->PermsArr ? orm::json::Put(*in->PermsArr) : boost::json::value(nullptr);
  payload.RequestData["Description"] = boost::json::string(in->Description);
  Publish(c, event::ProjectRoleUpdate{}, std::move(payload));
  // The answer is the bound body, not the stored role, so it shows what was asked for.
  return OkWith(std::move(*in));
}

Answer RoleDelete(web::Context& c) {
  // With false, an id of 0 gets the same not-found answer as a missing role.
  auto role = RoleOfPath(c, NotFound(), false);
  if (!role) return role.answer();
  if (utils::Error err = service::DeleteProjectRole(*role)) return err;
  Publish(c, event::ProjectRoleDelete{}, {.ProjectRole = *role});
  return PlainOk();
}

Answer RoleWeight(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  auto ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  // The posted ids are not loaded here; the service receives them with the request's project.
  if (utils::Error err = service::OrderProjectRoles(*project, *ids)) return err;
  return Ok();
}

// Users join (or leave) one role: a role of another project answers as a
// missing one, "ParamError".
template <class Body, bool kJoin>
Answer RoleMembers(web::Context& c) {
  // The role is loaded before the body is bound, so a role of another project is refused whatever
  // the body holds.
  auto role = RoleOfPath(c, ParamError());
  if (!role) return role.answer();
  auto in = Bind<Body>(c, {From::kBody, OnBadInput::kParamError, false});
  if (!in) return in.answer();
  // Joining requires that each user can be loaded, and passes the requesting user's id on to the
  // service. Leaving only runs the ids through IdList, so the id of a user that no longer exists
  // still reaches the service.
  if constexpr (kJoin) {
    auto users = ExistingUsers(c, in->UserIdArr);
    if (!users) return users.answer();
    if (utils::Error err = service::AddProjectRoleMembers(*role, *users, UserId(c))) return err;
  } else {
    auto users = IdList(in->UserIdArr.value_or(std::vector<std::uint64_t>{}));
    if (!users) return users.answer();
    if (utils::Error err = service::RemoveProjectRoleMembers(*role, *users)) return err;
  }
  return Ok();
}

}  // namespace project_roles

std::vector<NamedHandler> ProjectRoleHandlers() {
  using namespace project_roles;
  // The two member routes share one template: the body type and the flag must be changed together,
  // since the flag alone decides between joining and leaving.
  return {
      {"projectRoleApi.Gets", RoleList},
      {"projectRoleApi.Get", RoleOne},
      {"projectRoleApi.NameExist", RoleNameExist},
      {"projectRoleApi.Add", RoleAdd},
      {"projectRoleApi.Update", RoleUpdate},
      {"projectRoleApi.Delete", RoleDelete},
      {"projectRoleApi.PutWeight", RoleWeight},
      {"projectRoleApi.AddMember", RoleMembers<model::ProjectRoleAddMembers, true>},
      {"projectRoleApi.RemoveMember", RoleMembers<model::ProjectRoleRemoveMembers, false>},
  };
}

}  // namespace morvane::api
