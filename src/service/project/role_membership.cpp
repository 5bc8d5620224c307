/*
 * Reads and removes the links between users and project roles. RemoveProjectRoleHolders deletes
 * and then reloads the project's cached members itself, while the functions that take a session
 * only run their statement on it and leave the transaction and any cache reload to the caller.
 */
#include "service/project/role_membership.hpp"

#include "dao/member_dao.hpp"
#include "dao/project_role.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/project_cache.hpp"
#include "service/project/project_member.hpp"

namespace morvane::service {

UserProjectRoles GetUserProjectRoles(std::uint64_t user_id, std::uint64_t project_id) {
  UserProjectRoles out;
  // A failed read gives an empty role list, not an error.
  if (orm::Error e = dao::GetProjectRoleDao().GetsByProjectID(project_id, out.project_roles)) out.project_roles.clear();
  out.user_role_ids = dao::GetProjectUserRoleDao().GetRoleIdArrByUserIDProjectId(user_id, project_id);
  return out;
}

Error RemoveProjectRoleHolders(const model::ProjectRole& role, const std::vector<std::uint64_t>& user_ids) {
  if (user_ids.empty()) return {};
  if (Error e = DeleteMemberships(role.ProjectID, role.ID, user_ids)) {
    GlobalLogger->Error("project role holders delete failed", {{"roleID", role.ID}, {"err", e.message()}});
    return e;
  }
  // Reached only after a successful delete.
  LoadDictProjectMembers(role.ProjectID);
  return {};
}

// Both conditions must hold, so a role of another project counts as 0.
orm::Error CountProjectRole(orm::Session& s, std::uint64_t role_id, std::uint64_t project_id, std::int64_t& known) {
  return s.Model<model::ProjectRole>().Where("id = ?", role_id).Where("project_id = ?", project_id).Count(known);
}

orm::Error DeleteUserMemberships(orm::Session& s, std::uint64_t user_id) {
  return s.Model<model::ProjectUserRole>().Where("user_id = ?", user_id).Delete();
}

orm::Error DeleteUsersMemberships(orm::Session& s, const std::vector<std::uint64_t>& user_ids) {
  return s.Model<model::ProjectUserRole>().Where("user_id IN (?)", orm::In(user_ids)).Delete();
}

}  // namespace morvane::service
