#pragma once

// The people a signed-in user may look at: those who share a project with the
// user, or everybody for an unrestricted caller. What is shown of a person
// depends on what the viewer may see: the e-mail address and phone number
// only of the viewer themself, of people who share a project with the viewer
// and to user administrators, and the person's roles, follows and comments
// only in projects the viewer can see. The contact rule is the same wherever
// users are answered (the user dictionary, its push, the search box).

#include <cstdint>
#include <set>
#include <vector>

#include "records/request/issue.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "records/user.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_comment.hpp"

namespace morvane::service {

struct Viewer {
  std::uint64_t user_id = 0;
  bool everyone = false;      // may look at every person (an open-API caller or a holder of a global role)
  bool all_projects = false;  // sees every project (the global right to manage projects)
  std::set<std::uint64_t> projects;  // else the projects in which the viewer holds a role
  std::set<std::uint64_t> co_members;  // the people who share a project with the viewer
  bool all_contacts = false;  // reads everyone's contact details (a user administrator, the open-API caller)
  bool Sees(std::uint64_t project_id) const { return all_projects || projects.count(project_id) != 0; }
  // Whether the viewer may read the person's e-mail address and phone number.
  bool SeesContacts(std::uint64_t person_id) const {
    return all_contacts || person_id == user_id || co_members.count(person_id) != 0;
  }
};

// The viewer's projects and co-members, read once.
Viewer ViewerOf(std::uint64_t user_id, bool everyone, bool all_projects, bool all_contacts);
// The viewer of contact details alone: the co-members, no projects.
Viewer ContactViewerOf(std::uint64_t user_id, bool all_contacts);

// Whether the user reads every user's contact details (a user administrator:
// "perm_global_manage_user"); a failed read counts as no.
bool ReadsAllContacts(std::uint64_t user_id);

// The person without the e-mail address and phone number unless the viewer
// may read them.
void HideContacts(const Viewer& viewer, response::UserFormatted& person);
void HideContacts(const Viewer& viewer, std::vector<response::UserFormatted>& people);

// Whether the viewer may look at the person at all.
bool MayLookAt(const Viewer& viewer, std::uint64_t person_id);

// The directory: every cached user for a viewer who may look at everyone,
// else the viewer's co-members, each with the roles the viewer may see.
std::vector<response::Member> MemberDirectory(const Viewer& viewer);

// One person as the viewer may see them.
response::Member MemberOf(const Viewer& viewer, const model::User& person);

// The person's follows of issues in projects the viewer can see, newest first.
Error VisibleFollows(const Caller& caller, const Viewer& viewer, std::uint64_t person_id,
                     std::vector<response::UserFollowResponse>& out);

// A page of the person's comments in projects the viewer can see.
CommentPage VisibleComments(const Viewer& viewer, std::uint64_t person_id, const model::CommentQuery& query);

}  // namespace morvane::service
