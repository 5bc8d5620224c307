#pragma once

// Global roles for the administration area: the catalogue of global keys, the
// roles with their holders and keys, and the writes that create, change and
// delete a role or change who holds it. Every write of several rows is one
// transaction. The built-in roles (those of a new installation, and any role
// that the open-API user holds) keep their name and keys, and no role gives
// up a system account or its last holder when it is built in: the writes
// refuse them with "SystemDefaultData".

#include <cstdint>
#include <string>
#include <vector>

#include "records/response/account.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The catalogue of global keys and the roles, in storage order.
Error GetGlobalPermCatalogue(std::vector<model::PermissionGlobal>& out);
Error GetGlobalRoles(std::vector<model::PermissionGlobalRole>& out);

// The role with its holders (soft-deleted ones included, as the users list of
// the dictionary cache shows them) and the catalogue rows of its keys (keys
// without a catalogue row left out); both lists are always present.
response::SystemGlobalRoleInfo GlobalRoleInfo(const model::PermissionGlobalRole& role);

// Whether the role is built in: made by the installation, or held by the
// open-API user.
bool IsBuiltInGlobalRole(const model::PermissionGlobalRole& role);

// A new role with the keys (each once, in first order), in one transaction;
// `out` is the stored role.
Error AddGlobalRole(const std::string& name, const std::string& description, const std::vector<std::string>& keys,
                    model::PermissionGlobalRole& out);
// The role's name and description, and its keys replaced by these, in one
// transaction. A built-in role is refused.
Error UpdateGlobalRole(const model::PermissionGlobalRole& role, const std::string& name,
                       const std::string& description, const std::vector<std::string>& keys);
// The role with its keys and holders, in one transaction. A built-in role is refused.
Error DeleteGlobalRole(const model::PermissionGlobalRole& role);

// Gives every listed user the role, in one transaction: a user who holds it
// already fails the whole list ("ServerError" with the user named), and
// nothing is written.
Error AddGlobalRoleHolders(std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids);
// Takes the role from the listed users (users who do not hold it are
// skipped). A built-in role keeps its system holders and at least one holder:
// a removal that takes either is refused and writes nothing.
Error RemoveGlobalRoleHolders(const model::PermissionGlobalRole& role, const std::vector<std::uint64_t>& user_ids);

}  // namespace morvane::service
