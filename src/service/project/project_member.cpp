/*
 * Turns membership rows into member lists and changes those rows. The reads start from the ids of
 * a project's users or of a user's roles. Both writers do their work in one write transaction and
 * fill the result or drop caches after it has succeeded. Removal ends in DeleteMemberships, which
 * also clears what former members leave behind on the project's issues.
 */
#include "service/project/project_member.hpp"

#include <algorithm>

#include "dao/member_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "orm/query.hpp"
#include "service/shared/issue_outsiders.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"

namespace morvane::service {
namespace {

using Ids = std::vector<std::uint64_t>;

bool Contains(const Ids& ids, std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

std::vector<model::ProjectRole> MemberRoles(std::uint64_t project_id, std::uint64_t user_id) {
  std::vector<model::ProjectRole> roles;
  // With no role ids the second read is skipped, so a user outside the project costs one query.
  Ids ids = dao::GetProjectUserRoleDao().GetRoleIdArrByUserIDProjectId(user_id, project_id);
  if (!ids.empty()) dao::GetProjectRoleDao().GetsByIDArr(ids, roles);
  return roles;
}

response::Member FormatMember(const response::UserFormatted& user, std::uint64_t project_id) {
  response::Member out;
  out.UserInfo = user;
  out.Roles = MemberRoles(project_id, user.ID);
  return out;
}

std::vector<response::Member> ProjectMembers(std::uint64_t project_id) {
  std::vector<response::Member> out;
  for (const auto& user : GetProjectJoinUser(project_id)) out.push_back(FormatMember(user, project_id));
  return out;
}

std::vector<response::UserFormatted> UsersOutsideProject(std::uint64_t project_id) {
  const Ids members = ProjectMemberIds(project_id);
  std::vector<response::UserFormatted> out;
  if (auto users = GetDict().Users) {
    for (auto& user : *users) {
      if (!Contains(members, user.ID)) out.push_back(std::move(user));
    }
  }
  return out;
}

Ids ProjectMemberIds(std::uint64_t project_id) {
  return dao::GetProjectUserRoleDao().GetUserIdArrByProjectID(project_id);
}

Error AddMembers(std::uint64_t project_id, const std::vector<model::User>& users,
                 const std::vector<model::ProjectRole>& roles, std::uint64_t create_by,
                 std::vector<AddedMember>& added) {
  // Cleared first, so an early return cannot leave rows of an earlier call in it.
  added.clear();
  std::vector<model::ProjectUserRole> rows;
  std::vector<AddedMember> planned;
  for (const auto& user : users) {
    const Ids held = dao::GetProjectUserRoleDao().GetRoleIdArrByProjectIDUserID(project_id, user.ID);
    for (const auto& role : roles) {
      // Of roles 1 and 2 for a user who holds role 1, this leaves one row, for role 2.
      if (Contains(held, role.ID)) continue;
      model::ProjectUserRole& row = rows.emplace_back();
      row.ProjectID = project_id;
      row.UserID = user.ID;
      row.RoleID = role.ID;
      row.CreateBy = create_by;
      // These pointers lead into the caller's `users` and `roles`, which must outlive `added`.
      planned.push_back({&user, &role});
    }
  }
  if (rows.empty()) return {};
  const std::string& table = dao::GetTableNameByStruct<model::ProjectUserRole>();
  orm::Error err = dao::WriteTransaction({table}, [&rows](orm::Session& s) -> orm::Error {
    for (auto& row : rows) {
      if (orm::Error e = s.Insert(row)) return e;
    }
    return {};
  });
  if (err) {
    GlobalLogger->Error("project members not added, nothing was stored",
                        {{"projectID", project_id}, {"err", err.message()}});
    return err;
  }
  added = std::move(planned);
  return {};
}

Error RemoveMember(std::uint64_t project_id, std::uint64_t user_id) {
  // A zero id would widen the delete to every project or user.
  if (project_id == 0 || user_id == 0) return Error::Key("ParamError");
  // Role 0 stands for all roles of the user in this project.
  return DeleteMemberships(project_id, 0, {user_id});
}

Error DeleteMemberships(std::uint64_t project_id, std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids) {
  // Neither a project nor a role would widen the delete to every membership.
  if ((project_id == 0 && role_id == 0) || user_ids.empty()) return {};
  std::vector<std::uint64_t> assistants_changed;
  orm::Error e = dao::WriteTransaction(
      WithOutsiderTables({dao::GetTableNameByStruct<model::ProjectUserRole>()}), [&](orm::Session& s) -> orm::Error {
        // Each id that is not 0 narrows the delete: project 5 with role 0 takes the users' rows of
        // all roles in project 5, project 5 with role 3 those of role 3, and project 0 with role 3
        // that role's rows in whatever project.
        auto rows = s.Model<model::ProjectUserRole>();
        rows.Where("user_id IN (?)", orm::In(user_ids));
        if (project_id != 0) rows.Where("project_id = ?", project_id);
        if (role_id != 0) rows.Where("role_id = ?", role_id);
        if (orm::Error del = rows.Delete()) return del;
        // Runs after the delete and in the same session, so the users are judged by the roles they
        // have left.
        OutsiderScope left;
        left.project_id = project_id;
        left.user_ids = user_ids;
        return DropOutsiderRows(s, left, assistants_changed);
      });
  if (e) return e;
  // Waits for the commit: dropped earlier, the caches could be filled again from the old rows.
  DropAssistantCaches(assistants_changed);
  return {};
}

}  // namespace morvane::service
