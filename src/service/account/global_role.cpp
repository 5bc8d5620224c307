/*
 * Reads and changes the global roles, which tie users to global permission keys through three
 * tables: the roles, their keys and their holders. Changing or deleting a role first asks
 * IsBuiltInGlobalRole and stops there if the role is protected; taking holders away from such a
 * role is limited instead. Adding and changing a role also check that the texts fit their columns
 * before a transaction begins. Writes to the roles or their keys end by reloading the cached
 * dictionary, once the transaction has succeeded.
 */
#include "service/account/global_role.hpp"

#include <algorithm>
#include <set>

#include "dao/permission_global.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"

namespace morvane::service {

using model::PermissionGlobalRole;
using model::PermissionGlobalRoleRelation;
using model::PermissionGlobalUserRole;

namespace global_role {
namespace {

const std::string& RolesTable() { return dao::GetTableNameByStruct<PermissionGlobalRole>(); }
const std::string& GrantsTable() { return dao::GetTableNameByStruct<PermissionGlobalRoleRelation>(); }
const std::string& HoldersTable() { return dao::GetTableNameByStruct<PermissionGlobalUserRole>(); }

// The ids of the system accounts (the administrator, the open-API user),
// soft-deleted ones included, and the open-API user's among them.
struct SystemUsers {
  std::set<std::uint64_t> all;
  // Stays 0 when no system user is named "api"; IsBuiltInGlobalRole reads 0 as no such user.
  std::uint64_t api = 0;
};
SystemUsers SystemUserIds() {
  SystemUsers out;
  std::vector<model::User> users;
  if (orm::Error e = dao::GetUserMainDao().Gets(users)) return out;
  for (const auto& u : users) {
    if (u.IsSystem == 0) continue;
    out.all.insert(u.ID);
    if (u.Username == "api") out.api = u.ID;
  }
  return out;
}

std::vector<std::uint64_t> HolderIds(std::uint64_t role_id) {
  std::vector<PermissionGlobalUserRole> rows;
  dao::GetPermissionGlobalUserRoleDao().GetsByRoleID(role_id, rows);
  std::vector<std::uint64_t> out;
  for (const auto& r : rows) out.push_back(r.UserID);
  return out;
}

// Grants the keys (each once) to the role inside the transaction.
orm::Error Grant(orm::Session& s, std::uint64_t role_id, const std::vector<std::string>& keys) {
  std::set<std::string, std::less<>> seen;
  for (const auto& key : keys) {
    // A repeated key is skipped, not refused: the keys a, b, a give two rows, in the order a, b.
    // The first failed insert ends the loop, and its error makes the surrounding transaction fail.
    if (!seen.insert(key).second) continue;
    PermissionGlobalRoleRelation grant;
    grant.RoleID = role_id;
    grant.PermGlobalKey = key;
    grant.IsSystem = 0;
    if (orm::Error e = s.Insert(grant)) return e;
  }
  return {};
}

// Builds unsaved rows just to measure the texts against the column definitions, before anything is
// written. An empty key is refused, but an empty list of keys passes and gives a role without
// keys.
Error CheckRoleFits(const PermissionGlobalRole& role, const std::vector<std::string>& keys) {
  if (Error e = CheckColumnsFit(PermissionGlobalRole::Meta(), &role, {"name", "description"})) return e;
  for (const auto& key : keys) {
    PermissionGlobalRoleRelation grant;
    grant.PermGlobalKey = key;
    if (key.empty()) return Error::Key("ParamError").Detail("global_perm_key_arr: an empty key");
    if (Error e = CheckColumnsFit(PermissionGlobalRoleRelation::Meta(), &grant, {"perm_global_key"})) return e;
  }
  return {};
}

// Call this after the transaction has returned without an error, not inside it, so that the reload
// reads committed rows.
void Reloaded() { ReloadDictData("global_perms_roles"); }

}  // namespace
}  // namespace global_role

Error GetGlobalPermCatalogue(std::vector<model::PermissionGlobal>& out) {
  return dao::GetPermissionGlobalDao().Gets(out);
}

Error GetGlobalRoles(std::vector<PermissionGlobalRole>& out) { return dao::GetPermissionGlobalRoleDao().Gets(out); }

response::SystemGlobalRoleInfo GlobalRoleInfo(const PermissionGlobalRole& role) {
  response::SystemGlobalRoleInfo info;
  // Copies the role's own columns into the base part of the answer; the two lists are filled
  // separately.
  static_cast<PermissionGlobalRole&>(info) = role;
  // Creates both lists up front, so that a role without holders or keys has empty lists and not
  // absent ones.
  info.HasUsers.emplace();
  info.HasGlobalPerms.emplace();
  for (std::uint64_t user_id : global_role::HolderIds(role.ID)) {
    // A holder that the dictionary cache does not know is left out of the list.
    if (auto user = DictLookup<&response::DictMap::Users>(user_id)) info.HasUsers->push_back(orm::json::Put(*user));
  }
  // The catalogue is read once and searched in memory for each grant, which saves a query per key.
  std::vector<model::PermissionGlobal> catalogue;
  dao::GetPermissionGlobalDao().Gets(catalogue);
  std::vector<PermissionGlobalRoleRelation> grants;
  dao::GetPermissionGlobalRoleRelationDao().GetsByRoleID(role.ID, grants);
  for (const auto& g : grants) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& p) { return p.Key == g.PermGlobalKey; });
    if (it != catalogue.end()) info.HasGlobalPerms->push_back(orm::json::Put(*it));
  }
  return info;
}

bool IsBuiltInGlobalRole(const PermissionGlobalRole& role) {
  // The flag is tested first because it costs no query; the second test needs the users and the
  // role's holders.
  if (role.IsSystem == 1) return true;
  const std::uint64_t api = global_role::SystemUserIds().api;
  if (api == 0) return false;
  const std::vector<std::uint64_t> holders = global_role::HolderIds(role.ID);
  return std::find(holders.begin(), holders.end(), api) != holders.end();
}

Error AddGlobalRole(const std::string& name, const std::string& description, const std::vector<std::string>& keys,
                    PermissionGlobalRole& out) {
  PermissionGlobalRole role;
  role.Name = name;
  role.Description = description;
  role.IsSystem = 0;
  if (Error e = global_role::CheckRoleFits(role, keys)) return e;
  orm::Error e = dao::WriteTransaction({global_role::RolesTable(), global_role::GrantsTable()},
                                       [&](orm::Session& s) -> orm::Error {
                                         // The role goes in first: Grant needs the id that this
                                         // insert puts into role.
                                         if (orm::Error ins = s.Insert(role)) return ins;
                                         return global_role::Grant(s, role.ID, keys);
                                       });
  if (e) {
    GlobalLogger->Error("global role add failed", {{"err", e.message()}});
    return e;
  }
  // The output is set only on success, so a failed call leaves the caller's object as it was.
  out = role;
  global_role::Reloaded();
  return {};
}

Error UpdateGlobalRole(const PermissionGlobalRole& role, const std::string& name, const std::string& description,
                       const std::vector<std::string>& keys) {
  if (IsBuiltInGlobalRole(role)) return Error::Key("SystemDefaultData");
  // A copy carries the new texts through the check; the caller's role keeps its old values even
  // after a successful update.
  PermissionGlobalRole changed = role;
  changed.Name = name;
  changed.Description = description;
  if (Error e = global_role::CheckRoleFits(changed, keys)) return e;
  orm::Error e = dao::WriteTransaction(
      {global_role::RolesTable(), global_role::GrantsTable()}, [&](orm::Session& s) -> orm::Error {
        if (orm::Error up = s.Model<PermissionGlobalRole>()
                                .Where("id = ?", role.ID)
                                .Update(orm::Map{{"name", name}, {"description", description}}))
          return up;
        // The keys are replaced as a whole, not compared: going from a, b to b, c deletes two rows
        // and inserts two. An error between the two steps rolls the deletion back, so the role
        // does not lose its keys.
        if (orm::Error del = s.Model<PermissionGlobalRoleRelation>().Where("role_id = ?", role.ID).Delete()) return del;
        return global_role::Grant(s, role.ID, keys);
      });
  if (e) {
    GlobalLogger->Error("global role update failed, the role is unchanged", {{"id", role.ID}, {"err", e.message()}});
    return e;
  }
  global_role::Reloaded();
  return {};
}

Error DeleteGlobalRole(const PermissionGlobalRole& role) {
  if (IsBuiltInGlobalRole(role)) return Error::Key("SystemDefaultData");
  orm::Error e = dao::WriteTransaction(
      {global_role::RolesTable(), global_role::GrantsTable(), global_role::HoldersTable()},
      [&](orm::Session& s) -> orm::Error {
        // Holders and keys go before the role itself, so no row points to a missing role at any
        // step. All three tables are named in the transaction's list.
        if (orm::Error del = s.Model<PermissionGlobalUserRole>().Where("role_id = ?", role.ID).Delete()) return del;
        if (orm::Error del = s.Model<PermissionGlobalRoleRelation>().Where("role_id = ?", role.ID).Delete()) return del;
        return s.Model<PermissionGlobalRole>().Where("id = ?", role.ID).Delete();
      });
  if (e) {
    GlobalLogger->Error("global role delete failed, the role is unchanged", {{"id", role.ID}, {"err", e.message()}});
    return e;
  }
  global_role::Reloaded();
  return {};
}

Error AddGlobalRoleHolders(std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids) {
  // Lives outside the lambda to carry the refusal out, so that it can be told apart from a
  // database error after the rollback.
  Error held;
  orm::Error e = dao::WriteTransaction({global_role::HoldersTable()}, [&](orm::Session& s) -> orm::Error {
    for (std::uint64_t user_id : user_ids) {
      std::int64_t n = 0;
      // The count runs in the same transaction as the inserts and so sees the rows added by
      // earlier rounds. A user listed twice therefore fails the whole list: for 7, 7 the second
      // round counts 1.
      if (orm::Error c = s.Model<PermissionGlobalUserRole>()
                             .Where("role_id = ? AND user_id = ?", role_id, user_id)
                             .Count(n))
        return c;
      if (n > 0) {
        held = Error("user " + std::to_string(user_id) + " holds the role already");
        // Returning an error here is what undoes the rows already inserted for users earlier in
        // the list.
        return orm::Error::Refused(held.message());
      }
      PermissionGlobalUserRole row;
      row.UserID = user_id;
      row.RoleID = role_id;
      if (orm::Error ins = s.Insert(row)) return ins;
    }
    return {};
  });
  // A refusal is an ordinary answer and returns before the log line; only database errors are
  // logged. With neither, the empty e returned below means success.
  if (held) return held;
  if (e) GlobalLogger->Error("global role holders add failed, none added", {{"roleID", role_id}, {"err", e.message()}});
  return e;
}

Error RemoveGlobalRoleHolders(const PermissionGlobalRole& role, const std::vector<std::uint64_t>& user_ids) {
  // Only built-in roles are limited; any other role may lose all its holders.
  if (IsBuiltInGlobalRole(role)) {
    const std::set<std::uint64_t> system = global_role::SystemUserIds().all;
    const std::set<std::uint64_t> removed(user_ids.begin(), user_ids.end());
    std::size_t left = 0;
    // Walks the present holders and not the request, so listed users without the role change
    // nothing. With holders 1 (a system account), 5 and 9, removing 5 and 9 leaves one and passes,
    // while a list with 1 in it is refused.
    for (std::uint64_t holder : global_role::HolderIds(role.ID)) {
      if (removed.count(holder) == 0) {
        ++left;
      } else if (system.count(holder) > 0) {
        return Error::Key("SystemDefaultData");
      }
    }
    // Reached when no listed holder is a system account but nobody would remain, as when holders 5
    // and 9 are both removed. A built-in role without holders ends here too, whatever the list
    // says.
    if (left == 0) return Error::Key("SystemDefaultData");
  }
  return dao::GetPermissionGlobalUserRoleDao().DeleteByRoleIdUserIdArr(role.ID, user_ids);
}

}  // namespace morvane::service
