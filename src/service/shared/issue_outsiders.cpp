/*
 * Removes the follows and assistant places of users who have no access to an issue, inside the
 * caller's transaction. The outsiders' rows are found first for the follows and then, if the scope
 * asks for it, for the assistants. Assistant rows go last, after each issue's own array has been
 * rewritten under a row lock. The cached assistant lists are dropped separately, once the caller
 * has committed.
 */
#include "service/shared/issue_outsiders.hpp"

#include <map>
#include <set>
#include <string>

#include "dao/issue_rows.hpp"
#include "dao/issue_side.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "records/issue.hpp"
#include "service/shared/permission.hpp"
#include "service/shared/permission_keys.hpp"
#include "service/shared/issue_write.hpp"

namespace morvane::service {
namespace {

// The rows of `table` (issue_follow or issue_assistant) in the scope whose
// user holds no role in the project of their issue; issues that no longer
// exist are left alone.
template <class Row>
orm::Error Outsiders(orm::Session& s, const OutsiderScope& scope, std::vector<Row>& out) {
  out.clear();
  std::vector<Row> rows;
  if (orm::Error e = dao::FindOutsiderRows(s, scope.issue_ids, scope.project_id, scope.user_ids, rows)) return e;
  // Whoever sees every project keeps what they follow and assist.
  std::map<std::uint64_t, bool> sees_all;
  for (Row& row : rows) {
    auto [it, added] = sees_all.try_emplace(row.UserID, false);
    // The right is checked once per user: for rows of users 5, 5 and 8 it is asked twice, and the
    // second 5 reuses the stored answer.
    if (added) it->second = PermissionGlobalCheck(row.UserID, kPermGlobalManageProject);
    if (!it->second) out.push_back(std::move(row));
  }
  return {};
}

std::vector<std::uint64_t> IdsOf(const auto& rows) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : rows) ids.push_back(r.ID);
  return ids;
}

}  // namespace

orm::Error DropOutsiderRows(orm::Session& s, const OutsiderScope& scope, std::vector<std::uint64_t>& changed) {
  changed.clear();
  std::vector<model::IssueFollow> follows;
  if (orm::Error e = Outsiders(s, scope, follows)) return e;
  if (!follows.empty()) {
    if (orm::Error e = s.Model<model::IssueFollow>().Where("id IN (?)", orm::In(IdsOf(follows))).Delete()) return e;
  }
  if (!scope.assistants) return {};
  std::vector<model::IssueAssistant> places;
  if (orm::Error e = Outsiders(s, scope, places)) return e;
  if (places.empty()) return {};
  // Grouping lets each issue be locked and rewritten once: rows (9,5), (7,5), (9,8) become 7:{5}
  // and 9:{5,8}. The ordered map also makes concurrent calls lock the issues in ascending id
  // order.
  std::map<std::uint64_t, std::set<std::uint64_t>> leaving;  // issue to its users who go
  for (const auto& p : places) leaving[p.IssueID].insert(p.UserID);
  for (const auto& [issue_id, users] : leaving) {
    model::Issue issue;
    if (orm::Error e = LockIssue(s, issue_id, issue)) {
      // The issue is gone, so there is no array to edit; its assistant rows are still deleted
      // below.
      if (e.IsNotFound()) continue;
      return e;
    }
    std::vector<std::uint64_t> kept;
    for (std::uint64_t id : issue.AssistantsIdArr.items())
      if (!users.count(id)) kept.push_back(id);
    // With the array [5,8,9] and user 8 leaving, two of three ids are kept and the array is
    // written. Equal sizes mean that no leaving user was in it, but the issue still counts as
    // changed because its rows go.
    if (kept.size() != issue.AssistantsIdArr.items().size()) {
      if (orm::Error e = s.Model<model::Issue>().Where("id = ?", issue_id).Update(
              {{std::string(model::Issue::Col::AssistantsIdArr), orm::json::Encode(kept)}}))
        return e;
    }
    changed.push_back(issue_id);
  }
  return s.Model<model::IssueAssistant>().Where("id IN (?)", orm::In(IdsOf(places))).Delete();
}

std::vector<std::string> WithOutsiderTables(std::initializer_list<std::string_view> tables) {
  std::vector<std::string> out(tables.begin(), tables.end());
  for (std::string_view t : {"issue", "issue_follow", "issue_assistant"}) out.emplace_back(t);
  return out;
}

void DropAssistantCaches(const std::vector<std::uint64_t>& issue_ids) {
  for (std::uint64_t id : issue_ids) dao::GetIssueAssistantDao().DropIssueCache(id);
}

}  // namespace morvane::service
