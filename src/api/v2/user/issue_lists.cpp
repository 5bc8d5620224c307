// userApi: the signed-in user's own issue lists, and the projects and
// organisations the user has joined. The lists show only issues of projects
// the user can see now: an issue the user assisted on or followed in a
// project the user has left is not shown.

#include "api/v2/user/issue_lists.hpp"

#include <map>

#include "records/request/issue_query.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_follow.hpp"
#include "service/issue/issue_list.hpp"
#include "service/project/project_read.hpp"

namespace morvane::api {
namespace {

// The query's "project_id": 0 when absent, else it must be a number.
Result<std::uint64_t> ProjectFilter(const web::Context& c) {
  const std::string text = c.Query("project_id").value_or("");
  if (text.empty()) return std::uint64_t{0};
  for (char ch : text) {
    if (ch < '0' || ch > '9') return ParamError("project_id");
  }
  return ParseId(text);
}

// Whether the issue lies in a project the caller can see (each project asked once).
class Visible {
 public:
  explicit Visible(web::Context& c) : c_(c) {}
  bool operator()(const model::Issue& issue) {
    auto [it, fresh] = seen_.emplace(issue.ProjectId, false);
    if (fresh) it->second = !Owns(c_, issue).has_value();
    return it->second;
  }

 private:
  web::Context& c_;
  std::map<std::int64_t, bool> seen_;
};

template <class Query, class Read>
Answer Assigned(web::Context& c, Read read) {
  auto query = Bind<Query>(c, {From::kEngine});
  if (!query) return query.answer();
  response::UserAssignMe out;
  std::vector<response::IssueInfo> list;
  read(CallerOf(c), UserId(c), *query, out.Total, list);
  out.List = std::move(list);
  return OkWith(std::move(out));
}

Answer GetAssignedMeIssues(web::Context& c) {
  return Assigned<model::UserAssignMeQuery>(c, service::GetAssignedMeIssues);
}

Answer GetAssignedMeUnDoneIssues(web::Context& c) {
  return Assigned<model::UserAssignMeUndoneQuery>(c, service::GetAssignedMeUnDoneIssues);
}

Answer GetMyAssistantIssues(web::Context& c) {
  auto query = Bind<model::UserAssignMeQuery>(c, {From::kEngine});
  if (!query) return query.answer();
  Visible visible(c);
  std::vector<response::IssueInfo> out;
  for (auto& issue : service::GetMyAssistantIssues(CallerOf(c), UserId(c))) {
    if (query->ProjectId != 0 && static_cast<std::uint64_t>(issue.ProjectId) != query->ProjectId) continue;
    if (visible(issue)) out.push_back(std::move(issue));
  }
  return OkWith(std::move(out));
}

Answer GetFollowIssues(web::Context& c) {
  Result<std::uint64_t> project = ProjectFilter(c);
  if (!project) return project.answer();
  std::vector<response::UserFollowResponse> follows;
  if (utils::Error err = service::GetUserFollows(CallerOf(c), UserId(c), "", follows)) return Failed(err, Cause::kHidden);
  Visible visible(c);
  std::vector<response::UserFollowResponse> out;
  for (auto& follow : follows) {
    // A follow whose issue is gone has project 0 and is left out.
    if (follow.Issue.ID == 0) continue;
    if (*project != 0 && static_cast<std::uint64_t>(follow.Issue.ProjectId) != *project) continue;
    if (visible(follow.Issue)) out.push_back(std::move(follow));
  }
  return OkWith(std::move(out));
}

Answer GetJoinProjects(web::Context& c) { return OkWith(service::GetJoinProjects(UserId(c))); }

Answer GetJoinOrganizations(web::Context& c) { return OkWith(service::GetJoinOrganizations(UserId(c))); }

}  // namespace

std::vector<NamedHandler> UserIssueListHandlers() {
  return {
      {"userApi.GetAssignedMeIssues", GetAssignedMeIssues},
      {"userApi.GetAssignedMeUnDoneIssues", GetAssignedMeUnDoneIssues},
      {"userApi.GetMyAssistantIssues", GetMyAssistantIssues},
      {"userApi.GetFollowIssues", GetFollowIssues},
      {"userApi.GetJoinProjects", GetJoinProjects},
      {"userApi.GetJoinOrganizations", GetJoinOrganizations},
  };
}

}  // namespace morvane::api
