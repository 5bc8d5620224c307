// The global roles of the administration area. Every role and user a request
// names is loaded first (a missing one answers "DataNotFound"), id lists are
// read whole or refused whole, and the writes of several rows are one
// transaction in the service: a failure leaves the role as it was.

#include "api/v2/admin/global_role.hpp"

#include "api/v2/admin/posted_users.hpp"
#include "records/request/admin.hpp"
#include "service/account/global_role.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/user_format.hpp"

namespace morvane::api {
namespace global_role_api {
namespace {

using model::PermissionGlobalRole;
namespace request = model::request;

// The handlers that work on one role start here. The caller must test the Result before
// dereferencing it, because a bad id or a missing role arrives as an answer and not as a row.
Result<PermissionGlobalRole> PathRole(web::Context& c) { return Load<PermissionGlobalRole>(c, PathId(c)); }

// The two plain lists fail with Cause::kHidden, whereas the writes below use Cause::kInMessage.
// Keep that split when adding a handler, since it decides how an error's cause is treated in the
// answer.
Answer Perms(web::Context&) {
  std::vector<model::PermissionGlobal> rows;
  if (service::Error err = service::GetGlobalPermCatalogue(rows)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(rows));
}

Answer Roles(web::Context&) {
  std::vector<PermissionGlobalRole> rows;
  if (service::Error err = service::GetGlobalRoles(rows)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(rows));
}

Answer RolesWithDetail(web::Context&) {
  // FormatUser is handed over as a function, so the form in which users appear in this list is
  // chosen here and not inside PermissionGlobal.
  return OkWith(service::PermissionGlobal{}.RolesRelationship(service::FormatUser));
}

Answer Role(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  return OkWith(service::GlobalRoleInfo(*role));
}

Answer AddRole(web::Context& c) {
  auto body = Bind<request::SystemPermissionGlobalRole>(c);
  if (!body) return body.answer();
  if (body->Name.empty()) return ParamError();
  PermissionGlobalRole added;
  // An absent key list and a posted empty one both become an empty vector, so the service cannot
  // tell them apart. A role can therefore be created without naming a key.
  const std::vector<std::string> keys = body->GlobalPermKeyArr.value_or(std::vector<std::string>{});
  // The limit is inclusive: a list of exactly kMaxListEntries keys passes, and one more is refused
  // before the service is called.
  if (keys.size() > kMaxListEntries) return ParamError();
  if (service::Error err = service::AddGlobalRole(body->Name, body->Description, keys, added))
    return Failed(err, Cause::kInMessage);
  return Ok();
}

Answer UpdateRole(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  // A role with IsSystem equal to 1 is refused before the body is bound, so even a malformed body
  // gets "SystemDefaultData" for such a role.
  if (role->IsSystem == 1) return Refusal("SystemDefaultData");
  auto body = Bind<request::SystemPermissionGlobalRole>(c);
  if (!body) return body.answer();
  // As in AddRole, leaving the list out reaches the service as an empty list. A client that only
  // wants to rename a role gives the service no sign that the keys were omitted.
  const std::vector<std::string> keys = body->GlobalPermKeyArr.value_or(std::vector<std::string>{});
  if (keys.size() > kMaxListEntries) return ParamError();
  if (service::Error err = service::UpdateGlobalRole(*role, body->Name, body->Description, keys))
    return Failed(err, Cause::kInMessage);
  return Ok();
}

Answer DeleteRole(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  // The service receives the loaded row and not just its ID, so it can judge the role's other
  // fields without reading it again.
  if (service::Error err = service::DeleteGlobalRole(*role)) return Failed(err, Cause::kInMessage);
  return Ok();
}

// PATCH "admin/perm/role/:id/users": every listed user becomes a holder, or none.
Answer AddHolders(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  auto body = Bind<request::SystemAssignUsersToGlobalRole>(c);
  if (!body) return body.answer();
  // The posted ids go through PostedUserIds before the write, and a refusal there ends the request
  // with no holder added.
  auto ids = PostedUserIds(c, body->UserIDArr);
  if (!ids) return ids.answer();
  if (service::Error err = service::AddGlobalRoleHolders(role->ID, *ids)) return Failed(err, Cause::kInMessage);
  return Ok();
}

// POST "admin/perm/role/:id/:user_id": one holder; one who holds it already stays.
Answer AddHolder(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  // The path carries two ids: PathRole reads the default parameter, and "user_id" has to be named
  // here. The role is resolved first, so when both are missing the answer is about the role.
  auto user = Load<model::User>(c, PathId(c, "user_id"));
  if (!user) return user.answer();
  // This call returns an orm::Error where the neighbouring services return a service::Error;
  // Failed takes either.
  if (orm::Error err = service::AddUser2Role(user->ID, role->ID)) return Failed(err, Cause::kInMessage);
  return Ok();
}

// DELETE "admin/perm/role/:id/:ids": the listed users lose the role.
Answer RemoveHolders(web::Context& c) {
  auto role = PathRole(c);
  if (!role) return role.answer();
  auto ids = IdList(c.Param("ids"));
  if (!ids) return ids.answer();
  // An empty list is refused, so a request that names nobody does not pass for a successful
  // removal.
  if (ids->empty()) return ParamError();
  if (service::Error err = service::RemoveGlobalRoleHolders(*role, *ids)) {
    // An error with a key is returned unchanged so that the key survives. One without a key is
    // rebuilt from its message as plain text, which is why this handler does not use Failed as the
    // other writes do.
    if (!err.key().empty()) return err;
    return utils::Error::Text(err.message());
  }
  return Ok();
}

}  // namespace
}  // namespace global_role_api

std::vector<NamedHandler> GlobalRoleHandlers() {
  using namespace global_role_api;
  return {{"adminApi.GetPerms", Perms},
          {"adminApi.GetRoles", Roles},
          {"adminApi.GetRolesList", RolesWithDetail},
          {"adminApi.GetRole", Role},
          {"adminApi.AddRole", AddRole},
          {"adminApi.UpdateRole", UpdateRole},
          {"adminApi.DeleteRole", DeleteRole},
          {"adminApi.GlobalRoleAddUser", AddHolders},
          {"adminApi.AddUserToGlobalRole", AddHolder},
          {"adminApi.DeleteUsersForGlobalRole", RemoveHolders}};
}

}  // namespace morvane::api
