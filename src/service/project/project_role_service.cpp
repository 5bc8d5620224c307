/*
 * Builds role views for answers by joining separately read rows in memory, and gives users a role.
 * GetProjectRoles and PrefectProjectRole read the role first, then its membership and
 * permission-key rows, and pass them to Perfect, which attaches what belongs to that role.
 * GetProjectTreeRoles groups every role by project and lets GetProjectTreeRole turn each group
 * into child nodes. Once the role itself is read, a failure on the member or key rows leaves that
 * part empty instead of failing the call.
 */
#include "service/project/project_role_service.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "dao/member_dao.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_role.hpp"
#include "dao/user.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/user_format.hpp"

namespace morvane::service {
namespace {

using model::ProjectPermission;
using model::ProjectRole;
using model::ProjectRoleRelation;
using model::ProjectUserRole;

// The read's error is dropped here, so a caller cannot tell a failed read from an empty catalogue.
std::map<std::string, ProjectPermission> PermissionsByKey() {
  std::vector<ProjectPermission> all;
  dao::GetProjectPermissionDao().Gets(all);
  std::map<std::string, ProjectPermission> out;
  // std::move is only a cast, so p.Key is still intact when the map index is computed; the record
  // is emptied by the assignment afterwards.
  for (auto& p : all) out[p.Key] = std::move(p);
  return out;
}

// Fills the role's members and permissions from the rows of its project.
void Perfect(ProjectRole& role, const std::vector<ProjectUserRole>& members,
             const std::vector<ProjectRoleRelation>& relations,
             const std::map<std::string, ProjectPermission>& permissions) {
  // The set filters repeats while the vector keeps row order: rows for users 5, 3, 5 give the ids
  // 5, 3.
  std::vector<std::uint64_t> ids;
  std::set<std::uint64_t> seen;
  for (const auto& m : members)
    if (m.RoleID == role.ID && seen.insert(m.UserID).second) ids.push_back(m.UserID);
  // Without members the field stays unset rather than becoming an empty list, and a value the role
  // came with is dropped.
  role.MemberIdArr.reset();
  if (!ids.empty()) role.MemberIdArr = std::move(ids);
  std::vector<ProjectPermission> perms;
  for (const auto& r : relations) {
    if (r.RoleID != role.ID) continue;
    auto it = permissions.find(r.PermKey);
    if (it != permissions.end()) perms.push_back(it->second);
  }
  // Assigned even when no key matched, so that answers carry an empty list and not a missing one.
  role.PermInfoArr = std::move(perms);
}

// Project 7 has the node key "0-7", and its role 12 extends that to "0-7-12", which keeps keys
// unique across the whole tree.
std::string NodeKey(std::uint64_t project_id) { return "0-" + std::to_string(project_id); }

}  // namespace

std::vector<ProjectRole> GetProjectRoles(std::uint64_t project_id) {
  std::vector<ProjectRole> roles;
  if (dao::GetProjectRoleDao().GetsByProjectID(project_id, roles)) return {};
  std::vector<ProjectUserRole> members;
  std::vector<ProjectRoleRelation> relations;
  // Clearing after an error discards rows that a failed read may have left half filled.
  if (dao::GetProjectUserRoleDao().GetsByProjectID(project_id, members)) members.clear();
  if (dao::GetProjectRoleRelationDao().GetsByProjectID(project_id, relations)) relations.clear();
  const auto permissions = PermissionsByKey();
  for (auto& role : roles) Perfect(role, members, relations, permissions);
  return roles;
}

Error PrefectProjectRole(std::uint64_t role_id, ProjectRole& out) {
  ProjectRole role;
  if (orm::Error e = dao::GetProjectRoleDao().Get(role_id, role)) {
    // On failure `out` is overwritten with whatever the read left in the fresh local record, so
    // nothing of the caller's earlier content survives.
    out = role;
    return e;
  }
  std::vector<ProjectUserRole> members;
  std::vector<ProjectRoleRelation> relations;
  if (dao::GetProjectUserRoleDao().GetsByProjectIDRoleID(role.ProjectID, role.ID, members)) members.clear();
  if (dao::GetProjectRoleRelationDao().GetsByProjectIDRoleID(role.ProjectID, role.ID, relations)) relations.clear();
  Perfect(role, members, relations, PermissionsByKey());
  out = std::move(role);
  return {};
}

std::vector<response::UserFormatted> GetProjectRoleWithUsers(std::uint64_t role_id) {
  std::vector<std::uint64_t> ids = dao::GetProjectUserRoleDao().GetUserIdArrByRoleID(role_id);
  std::vector<model::User> users;
  std::vector<response::UserFormatted> out;
  // A role nobody holds returns before the user query is made.
  if (ids.empty() || dao::GetUserMainDao().GetsByUserIDArr(ids, users)) return out;
  for (const auto& u : users) out.push_back(FormatUser(u));
  return out;
}

std::vector<response::ProjectTreeRoles> GetProjectTreeRole(std::uint64_t project_id,
                                                           const std::vector<ProjectRole>& roles) {
  std::vector<response::ProjectTreeRoles> out;
  for (const auto& role : roles) {
    response::ProjectTreeRoles node;
    node.Title = role.Name;
    node.Value = node.Key = NodeKey(project_id) + "-" + std::to_string(role.ID);
    node.Children = std::vector<response::ProjectTreeRoles>{};
    out.push_back(std::move(node));
  }
  return out;
}

std::vector<response::ProjectTreeRoles> GetProjectTreeRoles() {
  std::vector<ProjectRole> all;
  if (dao::GetProjectRoleDao().Gets(all)) return {};
  std::map<std::uint64_t, std::vector<ProjectRole>> by_project;
  for (auto& r : all) by_project[r.ProjectID].push_back(std::move(r));
  std::vector<response::ProjectTreeRoles> out;
  // The projects in the order of their ids.
  std::shared_ptr<const DictSet> dict = GetDictSet();
  // The local shared_ptr keeps the dictionary set alive while the loop holds references into it.
  // Roles whose project is not in the dictionary appear nowhere in the tree.
  for (const auto& [id, project] : dict->Get<&response::DictMap::Projects>().map) {
    response::ProjectTreeRoles node;
    node.Title = project.Name;
    node.Value = node.Key = NodeKey(id);
    auto it = by_project.find(id);
    // A project without roles still gets a node, with an empty child list.
    node.Children = GetProjectTreeRole(id, it == by_project.end() ? std::vector<ProjectRole>{} : it->second);
    out.push_back(std::move(node));
  }
  return out;
}

Error AddUsersToRole(std::uint64_t project_id, std::uint64_t role_id, const std::vector<std::uint64_t>& user_ids,
                     std::uint64_t create_by) {
  if (project_id == 0 || role_id == 0) return Error("ParamError").WithKey("ParamError");
  ProjectRole role;
  // The role is read back to compare its project, because the two ids come from the caller
  // independently.
  if (dao::GetProjectRoleDao().Get(role_id, role) || role.ProjectID != project_id)
    return Error("ParamError").WithKey("ParamError");
  std::vector<ProjectUserRole> rows;
  if (dao::GetProjectUserRoleDao().GetsByProjectIDRoleID(project_id, role_id, rows)) rows.clear();
  // Starts with the present holders and grows with each user added. With holders 4 and 6 and the
  // list 6, 8, 8, only one row is written, for user 8.
  std::set<std::uint64_t> holding;
  for (const auto& r : rows) holding.insert(r.UserID);
  for (std::uint64_t user_id : user_ids) {
    // A user listed twice gets one row.
    if (!holding.insert(user_id).second) continue;
    ProjectUserRole row;
    row.ProjectID = project_id;
    row.UserID = user_id;
    row.RoleID = role_id;
    row.CreateBy = create_by;
    dao::GetProjectUserRoleDao().Insert(row);
  }
  return {};
}

}  // namespace morvane::service
