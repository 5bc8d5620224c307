/*
 * Keeps the follow rows that tie users to issues, and lists a user's follows with their issues
 * formatted for the caller. Adding a follow looks for an existing row first, and the batch form
 * repeats the single one for each id. Removal goes by user and issue ids, with guards against a
 * zero user id. Failed inserts and deletes are logged here and their errors still handed back,
 * except in the batch follow, which returns the failed ids.
 */
#include "service/issue/issue_follow.hpp"

#include <algorithm>
#include <map>

#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"

namespace morvane::service {

using model::IssueFollow;

namespace {

// The text without blanks at either end.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of blanks alone ends here; the length computed below needs a first character to count
  // from.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

Error GetUserFollows(const IssueCaller& caller, std::uint64_t user_id, const std::string& order,
                     std::vector<response::UserFollowResponse>& out) {
  out.clear();
  std::vector<IssueFollow> follows;
  const std::string trimmed = Trimmed(order);
  // Text of blanks alone counts as no order and falls back to the newest follow first.
  if (orm::Error e = dao::GetIssueFollowDao().GetsByUserID(user_id, trimmed.empty() ? "id desc" : trimmed, follows))
    return e;
  std::vector<std::uint64_t> ids;
  ids.reserve(follows.size());
  for (const auto& f : follows) ids.push_back(f.IssueID);
  IssueFormat format = GetIssueFormat(caller);
  format.ReadAhead(ids);
  // The followed issues in one read; one that is gone stays in the list with an empty issue.
  std::vector<model::Issue> rows;
  dao::GetIssueDao().GetsByIdArr(format.IssueIdArr, rows);
  // Points into `rows`, which must not be changed or resized while the map is in use.
  std::map<std::uint64_t, const model::Issue*> by_id;
  for (const auto& r : rows) by_id[r.ID] = &r;
  out.reserve(follows.size());
  for (const auto& f : follows) {
    response::UserFollowResponse item;
    // Assigns only the follow part of the response item; its issue is filled in separately when
    // the row was found.
    static_cast<IssueFollow&>(item) = f;
    if (auto it = by_id.find(f.IssueID); it != by_id.end()) item.Issue = format.Format(*it->second);
    out.push_back(std::move(item));
  }
  return {};
}

Error UserFollowIssue(std::uint64_t user_id, std::uint64_t issue_id, IssueFollow* row) {
  // Following twice keeps one row, so that the issue is listed once.
  std::vector<IssueFollow> existing;
  // A true error value means failure, so this branch runs only after a successful read. When the
  // read fails, the code goes on to insert.
  if (!dao::GetIssueFollowDao().GetsByIssueID(issue_id, existing)) {
    for (const IssueFollow& f : existing) {
      if (f.UserID != user_id) continue;
      if (row) *row = f;
      return {};
    }
  }
  IssueFollow follow;
  follow.IssueID = issue_id;
  follow.UserID = user_id;
  orm::Error e = dao::GetIssueFollowDao().Insert(follow);
  if (e) LogError("dao.GetIssueFollowDao().Insert err :" + e.message(), {{"issueID", issue_id}});
  // Filled even when the insert failed, so the caller must look at the error before relying on the
  // row.
  if (row) *row = follow;
  return e;
}

std::vector<std::uint64_t> BatchFollowIssues(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids) {
  std::vector<std::uint64_t> failed;
  for (std::uint64_t id : issue_ids) {
    if (UserFollowIssue(user_id, id)) failed.push_back(id);
  }
  return failed;
}

Error FollowedAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids,
                    std::vector<std::uint64_t>& out) {
  out.clear();
  if (user_id == 0) return {};
  if (orm::Error e = dao::GetIssueFollowDao().GetFollowedAmong(user_id, issue_ids, out)) return e;
  // Sorting has to come first, since unique drops only equal neighbours: 4, 2, 4 becomes 2, 4, 4
  // and then 2, 4.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return {};
}

Error UserUnFollowIssue(std::uint64_t user_id, std::uint64_t issue_id) {
  // A zero id would widen the condition to other users' or issues' rows.
  if (user_id == 0 || issue_id == 0) return {};
  orm::Error e = dao::GetIssueFollowDao().DeleteByIssueID(user_id, issue_id);
  if (e) LogError("dao.GetIssueFollowDao().IssueDelete err :" + e.message(), {{"issueID", issue_id}});
  return e;
}

Error UserBatchUnFollowIssue(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids) {
  if (user_id == 0 || issue_ids.empty()) return {};
  orm::Error e = dao::GetIssueFollowDao().DeleteByIssueIdArr(user_id, issue_ids);
  // The logger pointer may be null, in which case the failure is only returned.
  if (e && GlobalLogger) {
    GlobalLogger->Error("dao.GetIssueFollowDao().UserBatchUnFollowIssue err :" + e.message(),
                        {{"userID", user_id}, Field::Json("issueIdArr", orm::json::Encode(issue_ids))});
  }
  return e;
}

}  // namespace morvane::service
