#pragma once

// Access to project membership (one row gives one user one role in one
// project), project versions and the run log of project triggers. Membership
// reads always go to the table; its writes still clear its cache module.

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "dao/document_dao.hpp"
#include "records/project_dict.hpp"
#include "records/report_workflow.hpp"

namespace morvane::dao {

class ProjectUserRoleDao : public BaseDao<model::ProjectUserRole> {
 public:
  using BaseDao::DeleteByWhere;
  using BaseDao::Insert;
  using Rows = std::vector<model::ProjectUserRole>;
  using Ids = std::vector<std::uint64_t>;

  orm::Error Gets(Rows& out) const;
  orm::Error GetsByProjectID(std::uint64_t project_id, Rows& out) const;
  orm::Error GetsByUserID(std::uint64_t user_id, Rows& out) const;
  // A zero id adds no condition.
  orm::Error GetsByProjectIDUserID(std::uint64_t project_id, std::uint64_t user_id, Rows& out) const;
  orm::Error GetsByProjectIDRoleID(std::uint64_t project_id, std::uint64_t role_id, Rows& out) const;
  Ids GetRoleIdArrByProjectIDUserID(std::uint64_t project_id, std::uint64_t user_id) const;
  Ids GetRoleIdArrByUserIDProjectId(std::uint64_t user_id, std::uint64_t project_id) const;
  Ids GetUserIdArrByRoleID(std::uint64_t role_id) const;
  Ids GetRoleIdArrByUserID(std::uint64_t user_id) const;
  Ids GetAllRoleIdArrByUserID(std::uint64_t user_id) const;
  // Each member once, in the order of their first membership row.
  Ids GetUserIdArrByProjectID(std::uint64_t project_id) const;
  Ids GetUserIdArrByProjectIdArr(const Ids& project_ids) const;
  Ids GetProjectIdArrByUserID(std::uint64_t user_id) const;
  orm::Error DeleteByUserIdArr(const Ids& user_ids, std::int64_t* rows = nullptr) const;
  orm::Error DeleteByRoleIdUserIdArr(std::uint64_t role_id, const Ids& user_ids, std::int64_t* rows = nullptr) const;

 private:
  Ids RoleIds(const Rows& rows) const;
  orm::Error DeleteWhere(orm::From<model::ProjectUserRole> q, std::int64_t* rows) const;
  Ids DistinctColumn(const orm::Column& column, const orm::Cond& where) const;
};

class ProjectVersionDao : public ProjectScopedDelete<model::ProjectVersion> {
 public:
  using BaseDao::Delete;
  using BaseDao::DeleteByWhere;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;

  orm::Error GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<model::ProjectVersion>& out) const;
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name,
                                 model::ProjectVersion& out) const;
  // Highest order weight first; cached per project, renewed.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectVersion>& out) const;
};

class ProjectTriggerLogDao : public BaseDao<model::ProjectTriggerLog> {
 public:
  // A page of the caller's query, ordered by `column` (a column of the
  // record, else id) and `direction` (asc/desc, else desc).
  orm::Error GetsByFilter(orm::From<model::ProjectTriggerLog> q, std::int64_t limit, std::int64_t offset,
                          const std::string& direction, const std::string& column,
                          std::vector<model::ProjectTriggerLog>& out) const;
  orm::From<model::ProjectTriggerLog> Query() const { return Q(); }
  orm::Error DeleteByIdArr(const std::vector<std::uint64_t>& ids, std::int64_t* rows = nullptr) const;
  orm::Error DeleteByAutorunIdArr(const std::vector<std::uint64_t>& trigger_ids, std::int64_t* rows = nullptr) const;
};

inline ProjectUserRoleDao GetProjectUserRoleDao() { return {}; }
inline ProjectVersionDao GetProjectVersionDao() { return {}; }
inline ProjectTriggerLogDao GetProjectTriggerLogDao() { return {}; }

}  // namespace morvane::dao
