/*
 * Reads roles and their permission grants, partly straight from the tables and partly through
 * caches. The grant lists by role are cached under keys built from their arguments, and the plain
 * lists of permission keys and project ids are drawn from those cached rows. The permissions of
 * one user in one project take another path: a single statement over grants and memberships, kept
 * in a process-wide near cache.
 */
#include "dao/project_role.hpp"

#include "dao/near_cache.hpp"

namespace morvane::dao {

using model::ProjectRole;
using model::ProjectRoleRelation;

orm::Error ProjectRoleDao::Gets(std::vector<ProjectRole>& out) const {
  orm::Error e = Q().Find(out);
  if (e) GlobalLogger->Error("project_role Gets err: " + e.message());
  return e;
}

orm::Error ProjectRoleDao::GetsByIDArr(const std::vector<std::uint64_t>& ids, std::vector<ProjectRole>& out) const {
  orm::Error e = Q().Where("id IN (?)", orm::In(ids)).Find(out);
  if (e) GlobalLogger->Error("project_role GetsByIDArr err: " + e.message());
  return e;
}

orm::Error ProjectRoleDao::GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                               ProjectRole& out) const {
  ProjectRole f;
  f.ProjectID = project_id;
  f.Name = name;
  return FirstMatch(f, out);
}

orm::Error ProjectRoleDao::GetsByProjectID(std::uint64_t project_id, std::vector<ProjectRole>& out) const {
  ProjectRole f;
  f.ProjectID = project_id;
  return CachedMatch(CacheKey(tableName, "GetsBySprintID", project_id), f, out, "order_weight Desc");
}

orm::Error ProjectRoleRelationDao::GetsByProjectIDRoleID(std::uint64_t project_id, std::uint64_t role_id,
                                                         std::vector<ProjectRoleRelation>& out) const {
  ProjectRoleRelation f;
  f.ProjectID = project_id;
  f.RoleID = role_id;
  // Both ids are part of the key, since the result depends on both. Project 3 with role 0 reads
  // the grants of every role in project 3 and must not share an entry with project 3 and role 5.
  return CachedMatch(CacheKey(tableName, "GetsByProjectIDRoleID", project_id, role_id), f, out, "", Renew::kNo);
}

orm::Error ProjectRoleRelationDao::GetsByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                                                   std::vector<ProjectRoleRelation>& out) const {
  // The whole id list goes into the key, and the lambda is the database read behind that entry.
  return Registered(CacheKey(tableName, "GetsByRoleIDArr", JoinNumbers(role_ids)), out, Renew::kNo,
                    [&](std::vector<ProjectRoleRelation>& o) { return Q().Where("role_id IN ?", orm::In(role_ids)).Find(o); },
                    FailText());
}

orm::Error ProjectRoleRelationDao::GetsByRoleIDArrAndPermsArr(const std::vector<std::uint64_t>& role_ids,
                                                              const std::vector<std::string>& perms,
                                                              std::vector<ProjectRoleRelation>& out) const {
  // The permission keys belong in the cache key as well: the same roles asked about other
  // permissions give other rows.
  return Registered(CacheKey(tableName, "GetsByRoleIDArrPermsArr", JoinNumbers(role_ids) + JoinTexts(perms)), out,
                    Renew::kNo,
                    [&](std::vector<ProjectRoleRelation>& o) {
                      // A grant has to meet both conditions, one of the roles and one of the keys.
                      return Q().Where("role_id IN ?", orm::In(role_ids)).Where("perm_key IN ?", orm::In(perms)).Find(o);
                    },
                    FailText());
}

orm::Error ProjectRoleRelationDao::GetPermsOfUserInProject(std::uint64_t user_id, std::uint64_t project_id,
                                                           std::vector<std::string>& out) const {
  // Static because the access objects are handed out by value, so a cache held in one would not
  // outlast it. It is given both tables that the statement below reads, grants and memberships.
  static NearCache<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>, IdPairHash> perms(
      {ProjectRoleRelation::Meta().table, model::ProjectUserRole::Meta().table});
  out.clear();
  // The user comes first in the pair, then the project. Both are plain integers, so the compiler
  // would not notice a swap.
  orm::Error e = perms.Get({user_id, project_id}, out, [&](std::vector<std::string>& keys) {
    std::vector<ProjectRoleRelation> rows;
    const std::string memberships = orm::Quote(model::ProjectUserRole::Meta().table);
    // The subquery picks roles instead of joining memberships, so a grant comes back once even if
    // the user has two membership rows for its role. The project condition applies to the
    // membership, not to the project stored in the grant.
    orm::Error err =
        Q().Where("role_id IN (SELECT role_id FROM " + memberships + " WHERE user_id = ? AND project_id = ?)",
                  user_id, project_id)
            .Find(rows);
    if (err) return err;
    for (const auto& r : rows) keys.push_back(r.PermKey);
    return orm::Error{};
  });
  // A caller that overlooks the error then sees no permissions rather than a partial list.
  if (e) out.clear();
  return e;
}

orm::Error ProjectRoleRelationDao::GetPermsByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                                                       std::vector<std::string>& out) const {
  out.clear();
  std::vector<ProjectRoleRelation> rows;
  // The output was cleared first, so it stays empty when this read fails.
  if (orm::Error e = GetsByRoleIDArr(role_ids, rows)) return e;
  for (const auto& r : rows) out.push_back(r.PermKey);
  return {};
}

// A role with two of the asked keys in project 7 yields 7 twice, so a caller that needs distinct
// projects must remove the repeats.
orm::Error ProjectRoleRelationDao::GetProjectIdArrByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                                                              const std::vector<std::string>& perms,
                                                              std::vector<std::uint64_t>& out) const {
  out.clear();
  std::vector<ProjectRoleRelation> rows;
  if (orm::Error e = GetsByRoleIDArrAndPermsArr(role_ids, perms, rows)) return e;
  for (const auto& r : rows) out.push_back(r.ProjectID);
  return {};
}

orm::Error ProjectRoleRelationDao::GetsByProjectID(std::uint64_t project_id,
                                                   std::vector<ProjectRoleRelation>& out) const {
  ProjectRoleRelation f;
  f.ProjectID = project_id;
  orm::Error e = Q().Match(f).Find(out);
  // The failure is logged and also returned; the list is not cleared here, so check the error
  // before using it.
  if (e) LogQueryFailed(tableName, e);
  return e;
}

}  // namespace morvane::dao
