/*
 * Answers what one user may see of other people, with a Viewer that carries the user's rights and
 * is built once and then passed to each function. Entry joins a person's visible roles with the
 * formatted user and blanks the contact details; MemberDirectory and MemberOf both go through it.
 * Follows and comments are narrowed to the viewer's projects. None of these functions asks
 * MayLookAt, so that check is up to the caller.
 */
#include "service/project/member_directory.hpp"

#include <map>

#include "dao/member_dao.hpp"
#include "dao/project_role.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/shared/user_format.hpp"
#include "service/issue/issue_follow.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/project_read.hpp"

namespace morvane::service {
namespace {

// The person's roles in the projects the viewer can see, each role once.
std::vector<model::ProjectRole> RolesOf(const Viewer& viewer, std::uint64_t person_id) {
  std::vector<model::ProjectUserRole> rows;
  // A failed read shows the person without roles instead of failing the whole entry.
  if (dao::GetProjectUserRoleDao().GetsByUserID(person_id, rows)) return {};
  std::vector<std::uint64_t> ids;
  std::set<std::uint64_t> seen;
  for (const auto& row : rows) {
    if (!viewer.Sees(row.ProjectID)) continue;
    // A role held in several visible projects is listed once, at its first appearance.
    if (seen.insert(row.RoleID).second) ids.push_back(row.RoleID);
  }
  std::vector<model::ProjectRole> roles;
  if (!ids.empty()) dao::GetProjectRoleDao().GetsByIDArr(ids, roles);
  return roles;
}

response::Member Entry(const Viewer& viewer, response::UserFormatted user) {
  response::Member out;
  out.Roles = RolesOf(viewer, user.ID);
  // Works on the by-value copy, and has to run before the user is moved into the result.
  HideContacts(viewer, user);
  out.UserInfo = std::move(user);
  return out;
}

}  // namespace

Viewer ViewerOf(std::uint64_t user_id, bool everyone, bool all_projects, bool all_contacts) {
  Viewer v;
  v.user_id = user_id;
  v.all_contacts = all_contacts;
  for (std::uint64_t id : GetMemberIdArr(user_id)) v.co_members.insert(id);
  // Looking at everyone does not bring contact details with it: SeesContacts ignores this flag, so
  // the co-members are read even when it is set.
  v.everyone = everyone;
  v.all_projects = all_projects;
  for (std::uint64_t id : dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id)) v.projects.insert(id);
  return v;
}

Viewer ContactViewerOf(std::uint64_t user_id, bool all_contacts) {
  Viewer v;
  v.user_id = user_id;
  v.all_contacts = all_contacts;
  // SeesContacts never reaches the co-members when all contacts are readable, so that read is
  // saved. Such a Viewer suits HideContacts only: its projects are empty, and MayLookAt would
  // answer no.
  if (!all_contacts)
    for (std::uint64_t id : GetMemberIdArr(user_id)) v.co_members.insert(id);
  return v;
}

bool ReadsAllContacts(std::uint64_t user_id) { return PermissionGlobalCheck(user_id, kPermGlobalManageUser); }

void HideContacts(const Viewer& viewer, response::UserFormatted& person) {
  if (viewer.SeesContacts(person.ID)) return;
  person.Email.clear();
  person.Phone.clear();
}

void HideContacts(const Viewer& viewer, std::vector<response::UserFormatted>& people) {
  for (auto& person : people) HideContacts(viewer, person);
}

bool MayLookAt(const Viewer& viewer, std::uint64_t person_id) {
  return viewer.everyone || viewer.co_members.count(person_id) != 0;
}

std::vector<response::Member> MemberDirectory(const Viewer& viewer) {
  std::vector<response::Member> out;
  if (viewer.everyone) {
    if (auto users = GetDict().Users) {
      for (auto& user : *users) out.push_back(Entry(viewer, std::move(user)));
    }
    return out;
  }
  for (auto& user : GetMembers(viewer.user_id)) out.push_back(Entry(viewer, std::move(user)));
  return out;
}

response::Member MemberOf(const Viewer& viewer, const model::User& person) {
  return Entry(viewer, FormatUser(person));
}

Error VisibleFollows(const Caller& caller, const Viewer& viewer, std::uint64_t person_id,
                     std::vector<response::UserFollowResponse>& out) {
  std::vector<response::UserFollowResponse> all;
  Error e = GetUserFollows(caller, person_id, "", all);
  // The error is returned only at the end, so whatever was read before a failure is still filtered
  // and handed out.
  out.clear();
  for (auto& follow : all) {
    // Drops follows that carry no issue (id 0) as well as those in projects the viewer cannot see;
    // the rest keep their order.
    if (follow.Issue.ID != 0 && viewer.Sees(static_cast<std::uint64_t>(follow.Issue.ProjectId))) {
      out.push_back(std::move(follow));
    }
  }
  return e;
}

CommentPage VisibleComments(const Viewer& viewer, std::uint64_t person_id, const model::CommentQuery& query) {
  if (viewer.all_projects) return GetMemberComments(person_id, query);
  const std::vector<std::uint64_t> projects(viewer.projects.begin(), viewer.projects.end());
  // The project limit goes into the read itself, since dropping rows from a finished page would
  // leave it short. The list is passed even when empty; the call without it is for viewers of all
  // projects.
  return GetMemberComments(person_id, query, &projects);
}

}  // namespace morvane::service
