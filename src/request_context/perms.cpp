/*
 * Answers questions about a user's global keys from one entry in the request's context, falling
 * back to the services when the entry is absent or belongs to another user.
 */
#include "request_context/perms.hpp"

#include <algorithm>

#include "service/shared/permission.hpp"

namespace morvane::request {

const std::vector<std::string>& RequestGlobalPerms(web::Context& c, std::uint64_t user_id) {
  const RequestGlobalKeys* held = c.Get(kCtxGlobalPerms);
  if (held == nullptr || held->user_id != user_id) {
    c.Set(kCtxGlobalPerms, RequestGlobalKeys{user_id, service::GetGlobalPermsByUserID(user_id)});
    held = c.Get(kCtxGlobalPerms);
  }
  return held->keys;
}

// The const context cannot be filled here, so without a matching entry each call asks the service.
bool RequestHoldsGlobalKey(const web::Context& c, std::uint64_t user_id, std::string_view key) {
  const RequestGlobalKeys* held = c.Get(kCtxGlobalPerms);
  if (held == nullptr || held->user_id != user_id) return service::PermissionGlobalCheck(user_id, key);
  return std::find(held->keys.begin(), held->keys.end(), key) != held->keys.end();
}

}  // namespace morvane::request
