// memberApi and activitiesApi. A person is looked at only by a co-member (or
// an unrestricted caller), and what is shown of a person stays within the
// projects the caller can see: the contact details only of co-members (and to
// user administrators), the roles, follows, comments and activity only of the
// caller's projects.

#include "api/v2/people/member.hpp"

#include "records/request/issue.hpp"
#include "records/request/issue_query.hpp"
#include "records/response/account.hpp"
#include "records/response/issue.hpp"
#include "records/response/project.hpp"
#include "service/shared/permission.hpp"
#include "service/activity/activity.hpp"
#include "service/issue/issue_list.hpp"
#include "service/project/member_directory.hpp"
#include "service/project/project_read.hpp"

namespace morvane::api {
namespace {

// Unrestricted: an open-API caller, or a holder of a global role.
service::Viewer ViewerOf(web::Context& c) {
  const bool everyone = IsOpenApiUser(c) || service::IsPermissionGlobalRole(UserId(c));
  return service::ViewerOf(UserId(c), everyone, CallerOf(c).unrestricted, SeesAllContacts(c));
}

service::ActivityCaller ActivityCallerOf(web::Context& c, const service::Viewer& viewer) {
  service::ActivityCaller caller;
  caller.UserID = UserId(c);
  caller.Lang = Language(c);
  caller.AllProjects = viewer.all_projects;
  caller.VisibleProjectIDs.assign(viewer.projects.begin(), viewer.projects.end());
  return caller;
}

// The person of the path's "id" when the caller may look at them.
Result<std::uint64_t> CheckMember(web::Context& c, const service::Viewer& viewer) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id;
  if (!service::MayLookAt(viewer, *id)) return Refusal("NotCurrentUserMember");
  return id;
}

// The person, loaded after the member check.
Result<model::User> LoadMember(web::Context& c, const service::Viewer& viewer) {
  Result<std::uint64_t> id = CheckMember(c, viewer);
  if (!id) return id.answer();
  return Load<model::User>(c, *id);
}

Answer Gets(web::Context& c) {
  std::vector<response::Member> people = service::MemberDirectory(ViewerOf(c));
  if (people.empty()) return OkWithValue(nullptr);
  return OkWith(std::move(people));
}

Answer Get(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  auto person = LoadMember(c, viewer);
  if (!person) return person.answer();
  return OkWith(service::MemberOf(viewer, *person));
}

Answer Projects(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  auto person = LoadMember(c, viewer);
  if (!person) return person.answer();
  return OkWith(service::GetMemberJoinProject(UserId(c), person->ID));
}

Answer Activities(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  auto person = LoadMember(c, viewer);
  if (!person) return person.answer();
  auto query = Bind<model::ActivitiesQuery>(c, {From::kEngine});
  if (!query) return query.answer();
  query->UserID = person->ID;
  return OkWith(service::GetActivities(ActivityCallerOf(c, viewer), *query));
}

Answer AssignedIssues(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  Result<std::uint64_t> id = CheckMember(c, viewer);
  if (!id) return id.answer();
  // The whole list, written as it is read: a person may hold tens of
  // thousands of assigned issues.
  const service::Caller caller = CallerOf(c);
  const std::uint64_t viewer_id = UserId(c);
  return OkStreamed<response::IssueInfo>(c, [&](const service::IssueBatches& sink) {
    return service::GetMemberAssigned(caller, viewer_id, *id, sink);
  });
}

Answer FollowIssues(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  Result<std::uint64_t> id = CheckMember(c, viewer);
  if (!id) return id.answer();
  std::vector<response::UserFollowResponse> follows;
  if (utils::Error err = service::VisibleFollows(CallerOf(c), viewer, *id, follows)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(follows));
}

Answer Comments(web::Context& c) {
  const service::Viewer viewer = ViewerOf(c);
  Result<std::uint64_t> id = CheckMember(c, viewer);
  if (!id) return id.answer();
  auto query = Bind<model::CommentQuery>(c, {From::kEngine});
  if (!query) return query.answer();
  query->UserID = *id;
  return OkWith(service::CommentsAnswer(service::VisibleComments(viewer, *id, *query), *query));
}

// The stream of the projects the caller can see, with every filter.
Answer ActivityStream(web::Context& c) {
  auto query = Bind<model::ActivitiesQuery>(c, {From::kQuery});
  if (!query) return query.answer();
  return OkWith(service::GetActivities(ActivityCallerOf(c, ViewerOf(c)), *query));
}

}  // namespace

std::vector<NamedHandler> PeopleHandlers() {
  return {
      {"memberApi.Gets", Gets},
      {"memberApi.Get", Get},
      {"memberApi.Projects", Projects},
      {"memberApi.Activities", Activities},
      {"memberApi.AssignedIssues", AssignedIssues},
      {"memberApi.FollowIssues", FollowIssues},
      {"memberApi.Comments", Comments},
      {"activitiesApi.Gets", ActivityStream},
  };
}

}  // namespace morvane::api
