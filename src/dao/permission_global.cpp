/*
 * Reads and changes the global permission tables. Definitions and roles are read as whole lists,
 * and a successful role write that touched a row drops the role list's key itself. Grants and
 * memberships are read through cache entries per role, role set or user; their deletes with
 * written-out conditions end in Cleared, which gets the error and the row count. The ids from
 * GetRoleIdArrByUserID are in the form GetsByRoleIDArr takes to find a user's grants.
 */
#include "dao/permission_global.hpp"

namespace morvane::dao {

using model::PermissionGlobal;
using model::PermissionGlobalRole;
using model::PermissionGlobalRoleRelation;
using model::PermissionGlobalUserRole;

orm::Error PermissionGlobalDao::Gets(std::vector<PermissionGlobal>& out) const {
  return Direct(out, [&](std::vector<PermissionGlobal>& o) { return Q().Find(o); });
}

orm::Error PermissionGlobalRoleDao::Gets(std::vector<PermissionGlobalRole>& out) const {
  return Direct(out, [&](std::vector<PermissionGlobalRole>& o) { return Q().Find(o); });
}

orm::Error PermissionGlobalRoleDao::Insert(PermissionGlobalRole& role) const {
  orm::Error e = InsertNoCache(role);
  // The key goes only after the row is in the table: dropped earlier, a concurrent Gets could
  // store the list without the new role again.
  if (!e) DropList();
  return e;
}

orm::Error PermissionGlobalRoleDao::UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = UpdateByMapNoCache(id, values, &n);
  // An update that reports 0 rows leaves the cached list as it was, so the key stays.
  if (!e && n > 0) DropList();
  if (rows) *rows = n;
  return e;
}

orm::Error PermissionGlobalRoleDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = DeleteNoCache(id, &n);
  if (!e && n > 0) DropList();
  if (rows) *rows = n;
  return e;
}

std::int64_t PermissionGlobalRoleRelationDao::QueryRolePermCount(std::uint64_t role_id, const std::string& key) const {
  PermissionGlobalRoleRelation f;
  f.RoleID = role_id;
  f.PermGlobalKey = key;
  return CountMatch(f);
}

orm::Error PermissionGlobalRoleRelationDao::GetsByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                                                            std::vector<PermissionGlobalRoleRelation>& out) const {
  return Registered(CacheKey(tableName, "GetsByRoleIDArr", JoinNumbers(role_ids)), out, Renew::kNo,
                    [&](std::vector<PermissionGlobalRoleRelation>& o) {
                      orm::Error e = Q().Where("role_id  IN ? ", orm::In(role_ids)).Find(o);
                      if (e) {
                        // Rows read before the failure are discarded, so no partial set of grants
                        // leaves this loader along with the error.
                        o.clear();
                        GlobalLogger->Error(
                            "obj.DB.Model(&model.PermissionGlobalRoleRelation{}).Where(\"role_id  IN ? \" " + e.message(),
                            {{"role_id", JoinNumbers(role_ids)}});
                      }
                      return e;
                    },
                    "");
}

orm::Error PermissionGlobalRoleRelationDao::GetsByRoleID(std::uint64_t role_id,
                                                         std::vector<PermissionGlobalRoleRelation>& out) const {
  return Registered(CacheKey(tableName, "GetsByRoleID", role_id), out, Renew::kNo,
                    [&](std::vector<PermissionGlobalRoleRelation>& o) { return Q().Where("role_id =? ", role_id).Find(o); },
                    FailText());
}

orm::Error PermissionGlobalRoleRelationDao::DeleteByRoleID(std::uint64_t role_id, std::int64_t* rows) const {
  std::int64_t n = 0;
  // The condition is written out instead of matched from a record, so role 0 stays a real
  // condition here and cannot widen the delete to the whole table.
  orm::Error e = Q().Where("role_id = ?", role_id).Delete(&n);
  // The count is set before Cleared takes the error by move; afterwards e could no longer be
  // relied on to tell success from failure.
  if (rows) *rows = e ? 0 : n;
  return Cleared(std::move(e), &n);
}

// An id of 0 drops out of the filter, so role 0 with user 7 counts all the roles of user 7; a
// membership test needs both ids non-zero.
std::int64_t PermissionGlobalUserRoleDao::QueryRolePermCount(std::uint64_t role_id, std::uint64_t user_id) const {
  PermissionGlobalUserRole f;
  f.RoleID = role_id;
  f.UserID = user_id;
  return CountMatch(f);
}

orm::Error PermissionGlobalUserRoleDao::GetsByRoleID(std::uint64_t role_id,
                                                     std::vector<PermissionGlobalUserRole>& out) const {
  PermissionGlobalUserRole f;
  f.RoleID = role_id;
  return CachedMatch(CacheKey(tableName, "GetsByRoleID", role_id), f, out, "", Renew::kNo);
}

orm::Error PermissionGlobalUserRoleDao::GetsByUserID(std::uint64_t user_id,
                                                     std::vector<PermissionGlobalUserRole>& out) const {
  PermissionGlobalUserRole f;
  f.UserID = user_id;
  return CachedMatch(CacheKey(tableName, "GetsByUserID", user_id), f, out, "", Renew::kNo);
}

std::vector<std::uint64_t> PermissionGlobalUserRoleDao::GetRoleIdArrByUserID(std::uint64_t user_id) const {
  std::vector<PermissionGlobalUserRole> rows;
  std::vector<std::uint64_t> ids;
  if (orm::Error e = GetsByUserID(user_id, rows)) {
    GlobalLogger->Error("PermissionGlobalUserRoleDao GetsByUserID failed:", {{"err", e.message()}});
    // The caller gets the same empty list for a failed read as for a user without roles; only the
    // log tells them apart.
    return ids;
  }
  for (const auto& r : rows) ids.push_back(r.RoleID);
  return ids;
}

orm::Error PermissionGlobalUserRoleDao::DeleteByRole(std::uint64_t role_id, std::int64_t* rows) const {
  PermissionGlobalUserRole f;
  f.RoleID = role_id;
  return DeleteByWhere(f, rows);
}

orm::Error PermissionGlobalUserRoleDao::DeleteByRoleIdUserIdArr(std::uint64_t role_id,
                                                                const std::vector<std::uint64_t>& user_ids,
                                                                std::int64_t* rows) const {
  std::int64_t n = 0;
  // Both conditions apply together: role 4 with users 7 and 9 removes those users' rows for role 4
  // and leaves their other roles.
  orm::Error e = Q().Where("role_id = ?", role_id).Where("user_id IN ?", orm::In(user_ids)).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return Cleared(std::move(e), &n);
}

}  // namespace morvane::dao
