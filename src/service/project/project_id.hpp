#pragma once

// The project a request names: one resolution shared by the permission check,
// the operation record and the handlers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/context.hpp"
#include "web/context_key.hpp"

namespace morvane::service {

// The project id that an earlier look into the body found (possibly 0).
inline constexpr web::ContextKey<std::uint64_t> kCtxProjectId{"project_id"};
// The caller's keys in the request's project, stored by the project check only
// when the request passed by those keys (not by a global right or the open API).
inline constexpr web::ContextKey<std::vector<std::string>> kCtxProjectPerms{"project_perms"};

// Bodies larger than this are never parsed for a "project_id" member.
inline constexpr std::size_t kProjectIdBodyLimit = 1024 * 1024;

// The context value "project_id", else the path parameter "project_id", else the
// query parameter "project_id", read as a decimal number; 0 when none is one.
std::uint64_t GetProjectIDByContext(const web::Context& c);

// The request's project id, 0 when none is found: GetProjectIDByContext; else the
// path or query parameters "project_id" and "id" and the path parameter
// "project_key" (the project of that key); else, for a request that is not a
// GET, the body's member "project_id" (JSON when the content type is exactly
// "application/json", else a URL-encoded form), after which the result is stored
// in the context under "project_id". Only JSON and URL-encoded bodies up to
// kProjectIdBodyLimit are looked into; the body stays readable by the handler.
std::uint64_t GetProjectID(web::Context& c);

// A decimal number of at most 19 digits; 0 for anything else.
std::uint64_t ParseId(std::string_view text);

}  // namespace morvane::service
