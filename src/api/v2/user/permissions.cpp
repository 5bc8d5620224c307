// The signed-in user's own permission keys, for the browser to show what the
// user may do. The routes' own checks do not use these answers. A project the
// user cannot see answers as one that does not exist: an empty list.

#include "api/v2/user/permissions.hpp"

#include "service/shared/permission.hpp"

namespace morvane::api {
namespace user_permissions {
namespace {

Answer GlobalPermissions(web::Context& c) { return OkWith(service::GetUserGlobalPerms(UserId(c))); }

Answer ProjectPermissions(web::Context& c) {
  Result<std::uint64_t> id = PathId(c, "project_id");
  if (!id) return id.answer();
  auto project = Load<model::Project>(c, *id);
  if (!project) return OkWith(std::vector<std::string>{});
  return OkWith(service::GetProjectPermsByUserID(UserId(c), project->ID));
}

}  // namespace
}  // namespace user_permissions

std::vector<NamedHandler> UserPermissionHandlers() {
  return {{"userApi.GetGlobalPermissions", user_permissions::GlobalPermissions},
          {"userApi.GetProjectPermissions", user_permissions::ProjectPermissions}};
}

}  // namespace morvane::api
