/*
 * Reads and deletes project membership rows, project versions and trigger run logs through the
 * mapper's query builder. Many lookups fill a filter record and hand it to the mapper, and the id
 * list methods reduce the rows found to role, user or project ids. The membership deletes written
 * here meet in DeleteWhere, which reports the outcome to Cleared. An empty id list is answered
 * without running a query.
 */
#include "dao/member_dao.hpp"

#include <set>

namespace morvane::dao {

using namespace model;
using Ids = ProjectUserRoleDao::Ids;
using Rows = ProjectUserRoleDao::Rows;

// ---------------------------------------------------------------- members

orm::Error ProjectUserRoleDao::Gets(Rows& out) const {
  orm::Error e = Q().Find(out);
  if (e) GlobalLogger->Error("query " + tableName + " Gets failed", {{"err", e.message()}});
  return e;
}

orm::Error ProjectUserRoleDao::GetsByProjectID(std::uint64_t project_id, Rows& out) const {
  ProjectUserRole f;
  f.ProjectID = project_id;
  // Match leaves out a zero id, so project 0 reads the memberships of all projects instead of
  // none.
  orm::Error e = Q().Match(f).Find(out);
  if (e)
    GlobalLogger->Error("query " + tableName + " GetsByProjectID failed",
                        {{"projectID", std::to_string(project_id)}, {"err", e.message()}});
  return e;
}

orm::Error ProjectUserRoleDao::GetsByUserID(std::uint64_t user_id, Rows& out) const {
  ProjectUserRole f;
  f.UserID = user_id;
  orm::Error e = Q().Match(f).Find(out);
  if (e) {
    // Rows gathered before the failure are dropped, so a caller that looks only at the list sees
    // no partial result.
    out.clear();
    GlobalLogger->Error("query " + tableName + " GetsByUserID failed",
                        {{"userID", std::to_string(user_id)}, {"err", e.message()}});
  }
  return e;
}

orm::Error ProjectUserRoleDao::GetsByProjectIDUserID(std::uint64_t project_id, std::uint64_t user_id,
                                                     Rows& out) const {
  ProjectUserRole f;
  f.ProjectID = project_id;
  f.UserID = user_id;
  orm::Error e = Q().Match(f).Find(out);
  if (e)
    GlobalLogger->Error("query " + tableName + " GetsByProjectIDUserID failed",
                        {{"projectID", std::to_string(project_id)}, {"userID", std::to_string(user_id)}});
  return e;
}

orm::Error ProjectUserRoleDao::GetsByProjectIDRoleID(std::uint64_t project_id, std::uint64_t role_id,
                                                     Rows& out) const {
  ProjectUserRole f;
  f.ProjectID = project_id;
  f.RoleID = role_id;
  orm::Error e = Q().Match(f).Find(out);
  if (e) LogQueryFailed(tableName, e);
  return e;
}

// Gives one id per row in row order and keeps repeats: a user who holds role 4 in two projects
// yields 4 twice.
Ids ProjectUserRoleDao::RoleIds(const Rows& rows) const {
  Ids out;
  for (const auto& r : rows) out.push_back(r.RoleID);
  return out;
}

Ids ProjectUserRoleDao::GetRoleIdArrByProjectIDUserID(std::uint64_t project_id, std::uint64_t user_id) const {
  Rows rows;
  GetsByProjectIDUserID(project_id, user_id, rows);
  return RoleIds(rows);
}

// Takes the user first and the project second, the reverse of GetRoleIdArrByProjectIDUserID. Both
// ids have the same type, so swapped arguments still compile.
Ids ProjectUserRoleDao::GetRoleIdArrByUserIDProjectId(std::uint64_t user_id, std::uint64_t project_id) const {
  Rows rows;
  if (orm::Error e = GetsByProjectIDUserID(project_id, user_id, rows)) {
    GlobalLogger->Error("ProjectUserRoleDao GetRoleIdArrByUserIDProjectId failed:", {{"err", e.message()}});
    // The caller gets an empty list both for a failed read and for a user without roles; the log
    // tells the two apart.
    return {};
  }
  return RoleIds(rows);
}

// Looks across all projects, so a user who holds the role in two of them is listed twice.
Ids ProjectUserRoleDao::GetUserIdArrByRoleID(std::uint64_t role_id) const {
  ProjectUserRole f;
  f.RoleID = role_id;
  Rows rows;
  if (orm::Error e = Q().Match(f).Find(rows)) {
    LogQueryFailed(tableName, e);
    return {};
  }
  Ids out;
  for (const auto& r : rows) out.push_back(r.UserID);
  return out;
}

// Collects the roles from all of the user's projects, since the filter carries no project.
Ids ProjectUserRoleDao::GetRoleIdArrByUserID(std::uint64_t user_id) const {
  Rows rows;
  if (orm::Error e = GetsByUserID(user_id, rows)) {
    GlobalLogger->Error("ProjectUserRoleDao GetRoleIdArrByUserID failed:", {{"err", e.message()}});
    return {};
  }
  return RoleIds(rows);
}

Ids ProjectUserRoleDao::GetAllRoleIdArrByUserID(std::uint64_t user_id) const {
  Rows rows;
  if (orm::Error e = GetsByUserID(user_id, rows)) {
    GlobalLogger->Error("ProjectUserRoleDao GetsByUserID failed:", {{"err", e.message()}});
    return {};
  }
  return RoleIds(rows);
}

// Selects the one column with DISTINCT, so the database removes the repeats and row[0] is the id
// itself. No order is asked for, and callers must not rely on one.
Ids ProjectUserRoleDao::DistinctColumn(const orm::Column& column, const orm::Cond& where) const {
  Ids out;
  Q().Where(where).Distinct().Aggregate({orm::Selected::Of(column)}, [&](orm::Row row) -> orm::Error {
    out.push_back(row[0].UInt());
    return {};
  });
  return out;
}

Ids ProjectUserRoleDao::GetUserIdArrByProjectID(std::uint64_t project_id) const {
  Ids read;
  // The id order makes the first occurrence of a user the earliest membership row. The condition
  // is written out here, not built by Match, so project 0 is compared as a real value.
  Q().Where("project_id = ?", project_id)
      .Order("id asc")
      .Aggregate({orm::Selected::Of(orm::Col<ProjectUserRole>(&ProjectUserRole::UserID))},
                 [&](orm::Row row) -> orm::Error {
                   read.push_back(row[0].UInt());
                   return {};
                 });
  Ids out;
  std::set<std::uint64_t> taken;
  // The set only remembers what was seen, while the vector keeps the order: users 7, 3, 7 give 7,
  // 3.
  for (auto id : read)
    if (taken.insert(id).second) out.push_back(id);
  return out;
}

Ids ProjectUserRoleDao::GetUserIdArrByProjectIdArr(const Ids& project_ids) const {
  // No projects means no members; without this return the IN condition would have no values to
  // compare with.
  if (project_ids.empty()) return {};
  return DistinctColumn(orm::Col<ProjectUserRole>(&ProjectUserRole::UserID),
                        orm::Cond::In(orm::Col<ProjectUserRole>(&ProjectUserRole::ProjectID),
                                      orm::Value::List(project_ids.begin(), project_ids.end())));
}

Ids ProjectUserRoleDao::GetProjectIdArrByUserID(std::uint64_t user_id) const {
  const orm::Column project = orm::Col<ProjectUserRole>(&ProjectUserRole::ProjectID);
  // User 0 passes an empty condition, which asks for the projects of all membership rows rather
  // than those of one user.
  if (!user_id) return DistinctColumn(project, {});
  return DistinctColumn(project, orm::Cond::Eq(orm::Col<ProjectUserRole>(&ProjectUserRole::UserID), user_id));
}

// Runs a delete whose conditions the caller has already set. A failed delete counts as 0 rows, and
// Cleared receives the error and the count before the caller does. The rows pointer may be null
// when the count is not wanted.
orm::Error ProjectUserRoleDao::DeleteWhere(orm::From<ProjectUserRole> q, std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = q.Delete(&n);
  if (e) n = 0;
  Cleared(e, &n);
  if (rows) *rows = n;
  return e;
}

orm::Error ProjectUserRoleDao::DeleteByUserIdArr(const Ids& user_ids, std::int64_t* rows) const {
  // Set before the early return, so the caller's count is defined for an empty list too.
  if (rows) *rows = 0;
  if (user_ids.empty()) return {};
  return DeleteWhere(std::move(Q().Where("user_id IN (?)", orm::In(user_ids))), rows);
}

// Takes the role away from these users in every project, since no project condition is set. Both
// conditions must hold, so their other roles stay.
orm::Error ProjectUserRoleDao::DeleteByRoleIdUserIdArr(std::uint64_t role_id, const Ids& user_ids,
                                                       std::int64_t* rows) const {
  if (rows) *rows = 0;
  if (user_ids.empty()) return {};
  return DeleteWhere(std::move(Q().Where("role_id = ?", role_id).Where("user_id IN (?)", orm::In(user_ids))), rows);
}

// ---------------------------------------------------------------- versions

orm::Error ProjectVersionDao::GetsByIdArr(const std::vector<std::uint64_t>& ids,
                                          std::vector<ProjectVersion>& out) const {
  // Cleared first because the empty-list return below never reaches Find, and old contents would
  // otherwise pass for a result.
  out.clear();
  if (ids.empty()) return {};
  return Q().Where("id IN (?)", orm::In(ids)).Find(out);
}

orm::Error ProjectVersionDao::GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                                  ProjectVersion& out) const {
  ProjectVersion f;
  f.ProjectID = project_id;
  f.Name = name;
  return FirstMatch(f, out);
}

orm::Error ProjectVersionDao::GetsByProjectID(std::uint64_t project_id, std::vector<ProjectVersion>& out) const {
  ProjectVersion f;
  f.ProjectID = project_id;
  return CachedMatch(CacheKey(tableName, "GetsBySprintID", project_id), f, out, "order_weight desc");
}

// ---------------------------------------------------------------- trigger log

orm::Error ProjectTriggerLogDao::GetsByFilter(orm::From<ProjectTriggerLog> q, std::int64_t limit,
                                              std::int64_t offset, const std::string& direction,
                                              const std::string& column, std::vector<ProjectTriggerLog>& out) const {
  // A column name or direction cannot be a bound value in SQL, so both go through CheckSort with
  // the record's own columns before they become part of the statement.
  q.OrderBy(orm::CheckSort(ProjectTriggerLog::Meta(), column, direction));
  // Zero or a negative number leaves the limit or the offset out. Limit 20 with offset 40 gives
  // the third page of 20.
  if (limit > 0) q.Limit(limit);
  if (offset > 0) q.Offset(offset);
  orm::Error e = q.Find(out);
  if (e) out.clear();
  return e;
}

orm::Error ProjectTriggerLogDao::DeleteByIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows) const {
  std::int64_t n = 0;
  // An empty list is a success with 0 rows; the IN condition is built only when there are ids.
  orm::Error e = ids.empty() ? orm::Error{} : Q().Where("id IN (?)", orm::In(ids)).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

// The ids are compared with trigger_id, not with the log row's own id. One trigger can have
// several log rows, so the count may be higher than the number of ids.
orm::Error ProjectTriggerLogDao::DeleteByAutorunIdArr(const std::vector<std::uint64_t>& trigger_ids,
                                                      std::int64_t* rows) const {
  std::int64_t n = 0;
  orm::Error e = trigger_ids.empty() ? orm::Error{} : Q().Where("trigger_id IN (?)", orm::In(trigger_ids)).Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

}  // namespace morvane::dao
