#pragma once

// Project roles for the workspace and the administration area: a project's
// roles with the ids of their members and their permissions, one role, the
// users of a role, the tree of every project with its roles, and giving users
// a role. Membership changes leave the per-project cache to the callers.

#include <cstdint>
#include <vector>

#include "records/project_dict.hpp"
#include "records/response/common.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's roles, highest order weight first, each with its members (each
// user once; absent for a role without members) and its permissions (always a
// list; a granted key that names no permission adds nothing). Empty when the
// roles cannot be read; later read failures count as no rows.
std::vector<model::ProjectRole> GetProjectRoles(std::uint64_t project_id);

// One role with its members and permissions; the role read's error unchanged
// (the zero record in `out` when the role is missing).
Error PrefectProjectRole(std::uint64_t role_id, model::ProjectRole& out);

// The users holding the role, deleted users included, each once.
std::vector<response::UserFormatted> GetProjectRoleWithUsers(std::uint64_t role_id);

// One node per project of the process-wide dictionary cache, with its roles as
// children; empty when the roles cannot be read.
std::vector<response::ProjectTreeRoles> GetProjectTreeRoles();
// The role nodes of one project, in the order given.
std::vector<response::ProjectTreeRoles> GetProjectTreeRole(std::uint64_t project_id,
                                                           const std::vector<model::ProjectRole>& roles);

// Gives each listed user who does not hold the role yet a membership row of
// it. The role must be a role of the project: a missing project or role id,
// or a role of another project (or of none), is "ParamError" and writes
// nothing. Failed inserts are not reported.
Error AddUsersToRole(std::uint64_t project_id, std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids,
                     std::uint64_t create_by);

}  // namespace morvane::service
