#pragma once

// Permission keys and the access-policy check: the evaluator over the model
// and policy files of the configuration, the readers of a user's global and
// project keys, and the writers of role assignments.
//
// A user holds global keys through global roles and, in each project, project
// keys through the roles held there. The permission steps of the routes ask
// the evaluator (key, request path, method) for each key the caller holds
// until one is allowed; reads that fail give empty key lists, so a failing
// database refuses rather than grants.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/error.hpp"
#include "records/project_dict.hpp"
#include "records/response/account.hpp"
#include "records/response/common.hpp"
#include "records/user.hpp"
#include "service/policy/enforcer.hpp"

namespace morvane::service {

using PolicyEnforcer = policy::Enforcer;

// ---------------------------------------------------------------- the evaluator

// The evaluator of the files named by access_policy.model_path and
// access_policy.policy_path, below the program folder (an absolute path
// stands as it is, as the development run's configuration writes it). The files are parsed
// again only when one of them changed on disk; the result is shared and
// read-only. Null when the files cannot be read or hold an error, which is
// logged at error level with the file and line, once per version of the files.
std::shared_ptr<const PolicyEnforcer> NewPolicyEnforcer();

// The two match functions of the matcher, as "ParamsMatch" and "my_func".
bool ParamsMatch(std::string_view request, std::string_view pattern);
bool KeyMatch(std::string_view key, std::string_view pattern);

// The question of a permission step: whether one of the keys, tried in order,
// allows (object, method). False without an evaluator (fail closed) and for an
// empty key list.
bool AnyKeyAllows(const PolicyEnforcer* enforcer, const std::vector<std::string>& keys, std::string_view object,
                  std::string_view method);

// ---------------------------------------------------------------- key readers

// The keys of the user's global roles, in the order of the grants; a key held
// through two roles stands twice. Empty when a read fails.
std::vector<std::string> GetGlobalPermsByUserID(std::uint64_t user_id);
std::vector<std::string> GetUserGlobalPerms(std::uint64_t user_id);
// Whether the user holds the key (compared exactly).
bool PermissionGlobalCheck(std::uint64_t user_id, std::string_view key);
// Whether the user holds any global role.
bool IsPermissionGlobalRole(std::uint64_t user_id);
// The keys of the user's roles in the project; empty when a read fails.
std::vector<std::string> GetProjectPermsByUserID(std::uint64_t user_id, std::uint64_t project_id);

// ---------------------------------------------------------------- global role writers

// Creates the role with its own id and grants it the keys, in one
// transaction: refused with "role id <id> exist" when a role with that id
// exists; a failed grant is logged, the remaining keys are still tried, and the
// whole creation is then undone and the first failure returned.
orm::Error CreatePermissionGlobalRole(model::PermissionGlobalRole role, const std::vector<std::string>& keys);
// Gives the user the role unless the user holds it already.
orm::Error AddUser2Role(std::uint64_t user_id, std::uint64_t role_id);

// How a user is shown in an answer (the one presented form of a user).
using UserFormatter = std::function<response::UserFormatted(const model::User&)>;

class PermissionGlobal {
 public:
  // Every global role in table order with its members (formatted, in row
  // order, unknown users skipped) and its keys' catalogue rows (in grant
  // order, keys missing from the catalogue skipped); both lists are empty,
  // never missing.
  std::vector<response::SystemGlobalRoleInfo> RolesRelationship(const UserFormatter& format) const;
};

// ---------------------------------------------------------------- project role writers

class PermissionProject {
 public:
  // Gives the user the role in the project; `had` is true, and nothing is
  // written, when the user holds it already.
  orm::Error RoleAddUser(std::uint64_t project_id, std::uint64_t role_id, std::uint64_t user_id, bool& had) const;
  // Makes the users, in order, the only members of the role in the project,
  // in one transaction: on any failure the old members stay. The new rows
  // name `create_by` as their author.
  orm::Error RoleAddUsers(std::uint64_t project_id, std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids,
                          std::uint64_t create_by = 0) const;
  // Makes the roles, in order, the only roles of the user in the project, in
  // one transaction: on any failure the old roles stay.
  orm::Error UserAddRoles(std::uint64_t project_id, std::uint64_t user_id, const std::vector<std::uint64_t>& role_ids,
                          std::uint64_t create_by = 0) const;
  // Gives the user the role in the project unless the user holds it; `out`
  // is the new row, or the existing one.
  orm::Error UserAddRole(std::uint64_t project_id, std::uint64_t user_id, std::uint64_t role_id,
                         model::ProjectUserRole& out) const;
  // Grants the key to the role; `out` is the new row with its id and stamps.
  orm::Error RoleAddPerm(std::uint64_t project_id, std::uint64_t role_id, const std::string& key,
                         model::ProjectRoleRelation& out) const;
};

}  // namespace morvane::service
