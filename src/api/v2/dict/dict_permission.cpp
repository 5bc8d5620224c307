// dictApi's permission keys, as the browser shows or hides actions by them.
// The two catalogues come from the dictionary snapshot. A user reads the keys
// that they hold themselves; another user's keys are read only by a holder of
// the global right to manage users.

#include "api/v2/dict/dict_permission.hpp"

#include <charconv>

#include "service/shared/permission.hpp"
#include "service/shared/dict_cache.hpp"

namespace morvane::api {
namespace dict_permission {

constexpr std::string_view kManageUsers = "perm_global_manage_user";

// The path's "user_id" as a signed decimal number (0 and negative numbers
// included: they name nobody); "ParamError" when it is none.
Result<std::int64_t> PathUserId(const web::Context& c) {
  const std::string text(c.Param("user_id"));
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return ParamError();
  return id;
}

// The user whose keys the request may read: the caller, or anyone for a
// holder of the right to manage users; the permission refusal otherwise.
Result<std::int64_t> ReadableUser(web::Context& c) {
  Result<std::int64_t> id = PathUserId(c);
  if (!id) return id.answer();
  const bool own = *id > 0 && static_cast<std::uint64_t>(*id) == UserId(c);
  if (!own && !HoldsGlobalKey(c, kManageUsers)) {
    return utils::Error::Key("NoGlobalPermission", utils::Error::kRetUnAuth);
  }
  return id;
}

Answer GetGlobalPermissions(web::Context&) {
  std::shared_ptr<const service::DictSet> set = service::GetDictSet();
  const auto& keys = set->Get<&response::Dict::GlobalPerms>().list;
  if (!keys) return Failed(utils::Error("the dictionary snapshot holds no global permissions"), Cause::kHidden);
  return OkWith(*keys);
}

Answer GetProjectPermissions(web::Context&) {
  std::shared_ptr<const service::DictSet> set = service::GetDictSet();
  const auto& permissions = set->Get<&response::Dict::ProjectPermissions>().list;
  if (!permissions) {
    return Failed(utils::Error("the dictionary snapshot holds no project permissions"), Cause::kHidden);
  }
  std::vector<std::string> keys;
  keys.reserve(permissions->size());
  for (const auto& permission : *permissions) keys.push_back(permission.Key);
  return OkWith(std::move(keys));
}

Answer GetUserGlobalPermissions(web::Context& c) {
  Result<std::int64_t> user = ReadableUser(c);
  if (!user) return user.answer();
  if (*user <= 0) return OkWith(std::vector<std::string>{});
  return OkWith(service::GetUserGlobalPerms(static_cast<std::uint64_t>(*user)));
}

Answer GetUserProjectPermissions(web::Context& c) {
  Result<std::int64_t> user = ReadableUser(c);
  if (!user) return user.answer();
  const std::uint64_t project_id = ParseId(c.Param("project_id"));
  if (project_id == 0) return ParamError();
  // A project that is not there has no keys to hold.
  if (*user <= 0 || !service::DictLookup<&response::DictMap::Projects>(project_id)) {
    return OkWith(std::vector<std::string>{});
  }
  return OkWith(service::GetProjectPermsByUserID(static_cast<std::uint64_t>(*user), project_id));
}

}  // namespace dict_permission

std::vector<NamedHandler> DictPermissionHandlers() {
  using namespace dict_permission;
  return {
      {"dictApi.GetGlobalPermissions", GetGlobalPermissions},
      {"dictApi.GetProjectPermissions", GetProjectPermissions},
      {"dictApi.GetUserGlobalPermissions", GetUserGlobalPermissions},
      {"dictApi.GetUserProjectPermissions", GetUserProjectPermissions},
  };
}

}  // namespace morvane::api
