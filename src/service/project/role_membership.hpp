#pragma once

// Project-role membership as the administration area manages it: a project's
// roles with the ids of those a user holds, and taking a role from users.

#include <cstdint>
#include <vector>

#include "orm/db.hpp"
#include "records/project_dict.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's roles (highest order weight first) and the ids of the roles
// the user holds there (empty when they cannot be read).
struct UserProjectRoles {
  std::vector<model::ProjectRole> project_roles;
  std::vector<std::uint64_t> user_role_ids;
};
UserProjectRoles GetUserProjectRoles(std::uint64_t user_id, std::uint64_t project_id);

// Takes the role from the listed users (users who do not hold it are skipped).
Error RemoveProjectRoleHolders(const model::ProjectRole& role, const std::vector<std::uint64_t>& user_ids);

// Inside the caller's transaction: whether the role is one of the project's
// roles (`known` is the count of such rows, 0 or 1).
orm::Error CountProjectRole(orm::Session& s, std::uint64_t role_id, std::uint64_t project_id, std::int64_t& known);
// Inside the caller's transaction: the user's, or the users', memberships of
// every project removed.
orm::Error DeleteUserMemberships(orm::Session& s, std::uint64_t user_id);
orm::Error DeleteUsersMemberships(orm::Session& s, const std::vector<std::uint64_t>& user_ids);

}  // namespace morvane::service
