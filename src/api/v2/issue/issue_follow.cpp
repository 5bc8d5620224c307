// userApi: following issues. The routes check no project, so the kit loads
// each issue under the rule for such routes: an issue of a project that the
// caller cannot see answers as a missing one, and is never followed. A follow
// of the caller's own is removed whatever became of its issue, so that it
// leaves the follow list.

#include "api/v2/issue/issue_follow.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value_from.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "records/issue.hpp"
#include "service/issue/issue_follow.hpp"

namespace morvane::api {
namespace {

Answer FollowIssue(web::Context& c) {
  auto issue = Load<model::Issue>(c, PathId(c, "issue_id"));
  if (!issue) return issue.answer();
  model::IssueFollow follow;
  if (utils::Error err = service::UserFollowIssue(UserId(c), issue->ID, &follow)) return Failed(err, Cause::kInMessage);
  return OkWith(std::move(follow));
}

Answer BatchFollowIssues(web::Context& c) {
  auto ids = BodyIds(c);
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  // Each issue on its own: those that cannot be followed are named in the answer.
  std::vector<std::uint64_t> visible, refused;
  for (std::uint64_t id : *ids) {
    if (Load<model::Issue>(c, id)) {
      visible.push_back(id);
    } else {
      refused.push_back(id);
    }
  }
  const std::vector<std::uint64_t> failed = service::BatchFollowIssues(UserId(c), visible);
  std::vector<std::uint64_t> followed;
  for (std::uint64_t id : visible) {
    if (std::find(failed.begin(), failed.end(), id) == failed.end()) followed.push_back(id);
  }
  refused.insert(refused.end(), failed.begin(), failed.end());
  boost::json::object data{{"followed", boost::json::value_from(followed)}, {"not_followed", boost::json::value_from(refused)}};
  if (followed.empty()) {
    return utils::Error::Key("DataNotFound").WithData(std::make_shared<const boost::json::value>(std::move(data)));
  }
  return OkWithValue(std::move(data));
}

// The listed issues that the caller may stop following: those the caller
// follows, whatever became of them (deleted, or now in a project the caller
// left), and the others only when each loads; otherwise the answer for them.
std::optional<Answer> UnfollowRefused(web::Context& c, const Ids& ids) {
  std::vector<std::uint64_t> followed;
  if (utils::Error err = service::FollowedAmong(UserId(c), ids, followed)) return Failed(err, Cause::kInMessage);
  Ids rest;
  for (std::uint64_t id : ids) {
    if (!std::binary_search(followed.begin(), followed.end(), id)) rest.push_back(id);
  }
  if (rest.empty()) return std::nullopt;
  auto issues = LoadAll<model::Issue>(c, rest);
  if (!issues) return issues.answer();
  return std::nullopt;
}

Answer UnFollowIssue(web::Context& c) {
  Result<std::uint64_t> id = PathId(c, "issue_id");
  if (!id) return id.answer();
  if (std::optional<Answer> refused = UnfollowRefused(c, Ids{*id})) return *refused;
  if (utils::Error err = service::UserUnFollowIssue(UserId(c), *id)) return Failed(err, Cause::kInMessage);
  return Ok();
}

Answer BatchUnFollowIssues(web::Context& c) {
  auto ids = BodyIds(c);
  if (!ids) return ids.answer();
  if (ids->empty()) return ParamError();
  if (std::optional<Answer> refused = UnfollowRefused(c, *ids)) return *refused;
  if (utils::Error err = service::UserBatchUnFollowIssue(UserId(c), *ids)) return Failed(err, Cause::kInMessage);
  return Ok();
}

}  // namespace

std::vector<NamedHandler> IssueFollowHandlers() {
  return {
      {"userApi.FollowIssue", FollowIssue},
      {"userApi.BatchFollowIssues", BatchFollowIssues},
      {"userApi.UnFollowIssue", UnFollowIssue},
      {"userApi.BatchUnFollowIssues", BatchUnFollowIssues},
  };
}

}  // namespace morvane::api
