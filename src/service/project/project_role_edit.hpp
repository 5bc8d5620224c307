#pragma once

// The writes of a project's roles from the workspace: a role with its
// permission keys and first members, a role's name, description and keys, its
// deletion with its keys and memberships, the order of the roles, and users
// joining or leaving a role. Each is one transaction.
//
// Permission keys must be keys of the catalogue of project permissions
// ("ParamError" otherwise). Every write that changes who holds which key
// leaves the project's roles and members in the per-project cache in step and
// tells the other servers on the database (change notice "project_role"), so
// that the permission check of the next request on any server sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/project_dict.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Whether another role of the project (not `except_id`) has the name.
bool ProjectRoleNameUsed(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);

// Inserts the role (its project, name and description as given) with the
// keys and members; `role` receives its id and times.
Error AddProjectRole(model::ProjectRole& role, const std::vector<std::string>& perm_keys,
                     const std::vector<std::uint64_t>& member_ids);
// Writes a non-empty name and description; non-empty keys replace the role's.
Error ChangeProjectRole(const model::ProjectRole& role, const std::string& name, const std::string& description,
                        const std::vector<std::string>& perm_keys);
// Deletes the role with its keys and the memberships that name it.
Error DeleteProjectRole(const model::ProjectRole& role);
// Gives the listed roles of the project (each once) the weights 10000, 9999,
// ... in the list's order; an id of no role of the project is "ParamError".
Error OrderProjectRoles(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);
// The users who do not hold the role yet get it; listed users lose it.
Error AddProjectRoleMembers(const model::ProjectRole& role, const std::vector<std::uint64_t>& user_ids,
                            std::uint64_t create_by);
Error RemoveProjectRoleMembers(const model::ProjectRole& role, const std::vector<std::uint64_t>& user_ids);

// Makes this server drop what it holds of a project's roles when another
// server changes them (before the change feed starts; repeated calls do nothing).
void WatchProjectRoleChanges();

}  // namespace morvane::service
