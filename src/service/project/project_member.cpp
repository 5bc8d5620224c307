#include "service/project/project_member.hpp"

#include <algorithm>

#include "dao/member_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "service/project/dict_cache.hpp"
#include "service/project/project_cache.hpp"

namespace morvane::service {
namespace {

using Ids = std::vector<std::uint64_t>;

bool Contains(const Ids& ids, std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

std::vector<model::ProjectRole> MemberRoles(std::uint64_t project_id, std::uint64_t user_id) {
  std::vector<model::ProjectRole> roles;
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
  added.clear();
  std::vector<model::ProjectUserRole> rows;
  std::vector<AddedMember> planned;
  for (const auto& user : users) {
    const Ids held = dao::GetProjectUserRoleDao().GetRoleIdArrByProjectIDUserID(project_id, user.ID);
    for (const auto& role : roles) {
      if (Contains(held, role.ID)) continue;
      model::ProjectUserRole& row = rows.emplace_back();
      row.ProjectID = project_id;
      row.UserID = user.ID;
      row.RoleID = role.ID;
      row.CreateBy = create_by;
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
  model::ProjectUserRole filter;
  filter.ProjectID = project_id;
  filter.UserID = user_id;
  return dao::GetProjectUserRoleDao().DeleteByWhere(filter);
}

}  // namespace morvane::service
