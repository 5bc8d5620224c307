#pragma once

// Access to the roles of projects and their grants of permission keys. The
// project-permission check of every project request reads the grants of the
// user's roles, cached per list of roles. Those cached reads are not renewed
// on a hit (see permission_global.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/project_dict.hpp"

namespace morvane::dao {

class ProjectRoleDao : public BaseDao<model::ProjectRole> {
 public:
  using BaseDao::Delete;
  using BaseDao::DeleteByWhere;
  using BaseDao::Get;
  using BaseDao::Insert;
  using BaseDao::UpdateByMap;
  using BaseDao::UpdateByObj;

  // Every role of every project, no order, no cache.
  orm::Error Gets(std::vector<model::ProjectRole>& out) const;
  // Roles whose id is in the list (the statement runs for an empty list too).
  orm::Error GetsByIDArr(const std::vector<std::uint64_t>& ids, std::vector<model::ProjectRole>& out) const;
  orm::Error GetByProjectAndName(std::uint64_t project_id, const std::string& name, model::ProjectRole& out) const;
  // The project's roles, highest order weight first; cached under
  // "project_role/GetsBySprintID/<project>", renewed at every read.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectRole>& out) const;
};

class ProjectRoleRelationDao : public BaseDao<model::ProjectRoleRelation> {
 public:
  using BaseDao::DeleteByWhere;
  using BaseDao::Insert;

  // The grants of a role in a project (a zero id adds no condition).
  orm::Error GetsByProjectIDRoleID(std::uint64_t project_id, std::uint64_t role_id,
                                   std::vector<model::ProjectRoleRelation>& out) const;
  orm::Error GetsByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                             std::vector<model::ProjectRoleRelation>& out) const;
  orm::Error GetsByRoleIDArrAndPermsArr(const std::vector<std::uint64_t>& role_ids,
                                        const std::vector<std::string>& perms,
                                        std::vector<model::ProjectRoleRelation>& out) const;
  // The permission key of every grant of the roles that the user holds in the
  // project (one statement, held in the near cache), repeats kept.
  orm::Error GetPermsOfUserInProject(std::uint64_t user_id, std::uint64_t project_id,
                                     std::vector<std::string>& out) const;
  // The permission key of every grant of the roles, repeats kept.
  orm::Error GetPermsByRoleIDArr(const std::vector<std::uint64_t>& role_ids, std::vector<std::string>& out) const;
  // The project of every grant of the roles with one of the keys, repeats kept.
  orm::Error GetProjectIdArrByRoleIDArr(const std::vector<std::uint64_t>& role_ids,
                                        const std::vector<std::string>& perms,
                                        std::vector<std::uint64_t>& out) const;
  // Every grant of the project, no cache.
  orm::Error GetsByProjectID(std::uint64_t project_id, std::vector<model::ProjectRoleRelation>& out) const;
};

inline ProjectRoleDao GetProjectRoleDao() { return {}; }
inline ProjectRoleRelationDao GetProjectRoleRelationDao() { return {}; }

}  // namespace morvane::dao
