#pragma once

// The project a request names: one resolver, used by the permission steps,
// which keep what they checked in the context for the operation record, the
// handler kit and the caller that the services are given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"
#include "web/context_key.hpp"

namespace morvane::request {

// How the request passed its permission step, and for which project.
struct RequestAccess {
  enum class Via {
    kProjectKeys,  // the caller's keys in `project_id`
    kGlobalKey,    // a global key: the request is not limited to one project
  };
  Via via = Via::kProjectKeys;
  std::uint64_t project_id = 0;  // the project the request names, 0 when none
};
inline constexpr web::ContextKey<RequestAccess> kCtxAccess{"request_access"};

// The caller's keys in the request's project, stored by the project check only
// when the request passed by those keys (not by a global right).
inline constexpr web::ContextKey<std::vector<std::string>> kCtxProjectPerms{"project_perms"};

// The body's "project_id" as the resolver read it (0 when the body names none).
inline constexpr web::ContextKey<std::uint64_t> kCtxBodyProjectId{"body_project_id"};

// Bodies larger than this are never parsed for a "project_id" member.
inline constexpr std::size_t kProjectIdBodyLimit = 1024 * 1024;

// What a request says its project is.
struct NamedProject {
  std::uint64_t id = 0;    // 0 when the request names none
  bool conflict = false;   // two places name different projects
  bool malformed = false;  // a place names something that is not an id
  bool ok() const { return !conflict && !malformed; }
};

// Where a route's request names its project: "project_id" (the path
// parameter and the query parameter, which must agree when both name one;
// when neither does and the request is not a GET, the body's member
// "project_id" of a JSON or URL-encoded body up to kProjectIdBodyLimit), or
// "id" (the path parameter "id", with which the query's "project_id" must
// agree when given). "0" and an empty value name none. The body stays
// readable.
NamedProject ReadNamedProject(web::Context& c, std::string_view source = "project_id");

// The project that the permission step checked, 0 when it checked none (the
// operation record and the callers of the services read it).
std::uint64_t CheckedProjectId(const web::Context& c);

// The checked project, else the path or query parameter "project_id" read as
// an id (0 when none): what the operation record notes as the request's
// project (the services' caller takes the checked project alone).
std::uint64_t GetProjectIDByContext(const web::Context& c);

}  // namespace morvane::request
