#pragma once

// Access to the global permissions: the definitions, the global roles, the
// grants of permission keys to roles and the roles held by users. The reads
// that the permission checks make on every request are cached per role, per
// set of roles and per user.
//
// Those cached permission reads are not renewed on a hit: an entry lives at
// most its expiry after the table was read, so a grant revoked by a write that
// bypasses these objects cannot be kept alive by steady use.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/user.hpp"

namespace morvane::dao {

class PermissionGlobalDao : public BaseDao<model::PermissionGlobal> {
 public:
  // Every definition in table order; direct read under "permission_global/gets".
  orm::Error Gets(std::vector<model::PermissionGlobal>& out) const;
};

class PermissionGlobalRoleDao : public BaseDao<model::PermissionGlobalRole> {
 public:
  // Every role in table order; direct read under "permission_global_role/gets".
  orm::Error Gets(std::vector<model::PermissionGlobalRole>& out) const;
  // The role from Gets; the zero role and Gets' error when absent.
  orm::Error Get(std::uint64_t id, model::PermissionGlobalRole& out) const { return ScanGet(*this, id, out); }
  orm::Error Insert(model::PermissionGlobalRole& role) const;
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const;
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;

 private:
  void DropList() const { DropCacheKey(CacheKey(tableName, "gets")); }
};

class PermissionGlobalRoleRelationDao : public BaseDao<model::PermissionGlobalRoleRelation> {
 public:
  // Rows matching {role id, key} (zero values add no condition); 0 on failure.
  std::int64_t QueryRolePermCount(std::uint64_t role_id, const std::string& key) const;
  // The grants of all the roles; cached under ".../GetsByRoleIDArr/<ids joined by ','>".
  orm::Error GetsByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                             std::vector<model::PermissionGlobalRoleRelation>& out) const;
  // The grants of one role; cached under ".../GetsByRoleID/<id>".
  orm::Error GetsByRoleID(std::uint64_t role_id, std::vector<model::PermissionGlobalRoleRelation>& out) const;
  using BaseDao::Insert;
  orm::Error DeleteByRoleID(std::uint64_t role_id, std::int64_t* rows = nullptr) const;
};

class PermissionGlobalUserRoleDao : public BaseDao<model::PermissionGlobalUserRole> {
 public:
  std::int64_t QueryRolePermCount(std::uint64_t role_id, std::uint64_t user_id) const;
  // The members of one role; cached under ".../GetsByRoleID/<id>".
  orm::Error GetsByRoleID(std::uint64_t role_id, std::vector<model::PermissionGlobalUserRole>& out) const;
  // The roles of one user; cached under ".../GetsByUserID/<id>".
  orm::Error GetsByUserID(std::uint64_t user_id, std::vector<model::PermissionGlobalUserRole>& out) const;
  // The role ids of GetsByUserID; empty (and logged) when that read fails.
  std::vector<std::uint64_t> GetRoleIdArrByUserID(std::uint64_t user_id) const;
  using BaseDao::Insert;
  // Every membership of the role (role 0: no condition, refused).
  orm::Error DeleteByRole(std::uint64_t role_id, std::int64_t* rows = nullptr) const;
  // The memberships of the role whose user is in the list.
  orm::Error DeleteByRoleIdUserIdArr(std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids,
                                     std::int64_t* rows = nullptr) const;
};

inline PermissionGlobalDao GetPermissionGlobalDao() { return {}; }
inline PermissionGlobalRoleDao GetPermissionGlobalRoleDao() { return {}; }
inline PermissionGlobalRoleRelationDao GetPermissionGlobalRoleRelationDao() { return {}; }
inline PermissionGlobalUserRoleDao GetPermissionGlobalUserRoleDao() { return {}; }

}  // namespace morvane::dao
