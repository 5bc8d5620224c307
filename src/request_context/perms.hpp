#pragma once

// The global keys of a request's signed-in caller, read once per request: the
// permission steps store what they read, and the later readers of the same
// request (the issue reads' caller, for one) take it from the context instead
// of reading the key tables again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"
#include "web/context_key.hpp"

namespace morvane::request {

// The keys read for the user, with the user they were read for.
struct RequestGlobalKeys {
  std::uint64_t user_id = 0;
  std::vector<std::string> keys;
};
inline constexpr web::ContextKey<RequestGlobalKeys> kCtxGlobalPerms{"global_perms"};

// The user's global keys (service::GetGlobalPermsByUserID), read at the first call of
// the request and stored in the context for the later ones.
const std::vector<std::string>& RequestGlobalPerms(web::Context& c, std::uint64_t user_id);

// Whether the user holds the global key: from the keys the request read
// already, else from the tables (service::PermissionGlobalCheck).
bool RequestHoldsGlobalKey(const web::Context& c, std::uint64_t user_id, std::string_view key);

}  // namespace morvane::request
