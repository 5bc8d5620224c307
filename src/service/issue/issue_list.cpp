/*
 * Reads sets of issues by conditions on the issue table and turns the rows into formatted answers.
 * UserProjectIds gives the bound where a list is limited to a user's projects, and an empty set of
 * projects ends such a list before a query is made. Rows go either through FormatIssues, which
 * loads their side data in bulk, or through a context from GetIssueFormat that formats them one at
 * a time. AssignedMe is the common body of the two personal lists, and the collecting
 * GetMemberAssigned runs on the batched one.
 */
#include "service/issue/issue_list.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "dao/issue.hpp"
#include "dao/issue_side.hpp"
#include "dao/member_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "model/paginator/paginator.hpp"
#include "orm/json.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/issue/issue_table.hpp"
#include "utils/datetime.hpp"
#include "utils/convert.hpp"

namespace morvane::service {

namespace {

template <class Ids>
std::vector<orm::Value> Values(const Ids& ids) {
  return std::vector<orm::Value>(ids.begin(), ids.end());
}

// A date-time bound of a personal list, read in the configured zone; a text
// that does not read is the zero moment.
orm::Value ListDateBound(const std::string& text) {
  return orm::DateTime::FromUnix(utils::GetDateTimeToUnixStamp(text, "YmdHis"));
}

// The query type picks the status filter at compile time: the undone list takes its statuses from
// the dictionary, the other an optional key from the query. The results are set only after the
// page has been read, so an early return leaves them empty.
template <class Query>
void AssignedMe(const IssueCaller& caller, std::uint64_t user_id, const Query& query, std::int64_t& total,
                std::vector<response::IssueInfo>& list) {
  constexpr bool kUndone = std::is_same_v<Query, model::UserAssignMeUndoneQuery>;
  total = 0;
  list.clear();
  // User 0 would otherwise match the rows whose assignee_id is 0.
  if (user_id == 0) return;
  std::vector<orm::Cond> where{orm::Cond::Eq(IssueColumn("assignee_id"), user_id)};
  if (query.ProjectId != 0) {
    where.push_back(orm::Cond::Eq(IssueColumn("project_id"), query.ProjectId));
  } else {
    const auto projects = UserProjectIds(user_id);
    if (projects.empty()) return;
    where.push_back(orm::Cond::In(IssueColumn("project_id"), Values(projects)));
  }
  if (!query.TypeKey.empty()) where.push_back(orm::Cond::Eq(IssueColumn("type_key"), query.TypeKey));
  if constexpr (kUndone) {
    std::vector<orm::Value> undone;
    // The local pointer keeps the snapshot alive while its status map is walked, even if the
    // dictionaries are reloaded meanwhile.
    const auto dict = GetDictSet();
    for (const auto& [key, status] : dict->Get<&response::DictMap::IssueStatuses>().map)
      if (status.IsUnDone == 1) undone.emplace_back(status.Key);
    where.push_back(orm::Cond::In(IssueColumn("status_key"), std::move(undone)));
  } else {
    if (!query.StatusKey.empty()) where.push_back(orm::Cond::Eq(IssueColumn("status_key"), query.StatusKey));
  }
  if (!query.StartDateTime.empty()) where.push_back(orm::Cond::Ge(IssueColumn("start_date_time"), ListDateBound(query.StartDateTime)));
  if (!query.DueDateTime.empty()) where.push_back(orm::Cond::Le(IssueColumn("due_date_time"), ListDateBound(query.DueDateTime)));
  const orm::Cond all = orm::Cond::And(std::move(where));

  // Counted under the same condition but before sorting and paging, so the total covers all pages.
  std::int64_t count = 0;
  if (orm::From<model::Issue>(*GlobalDB).Where(all).Count(count)) count = 0;

  auto q = orm::From<model::Issue>(*GlobalDB);
  q.Where(all);
  if (!query.Sort.empty()) {
    // Names and directions in an ORDER BY cannot be bound as values, so both are reduced to known
    // words before they reach the query.
    std::string direction = utils::LowerAscii(query.Sort);
    if (direction != "asc" && direction != "desc") direction = "desc";
    std::string column = utils::LowerAscii(query.Order);
    if (!IsIssueField(column)) column = "id";
    OrderIssues(q, orm::Sort{column, direction});
  }
  // Size 0 means the default of 20; other sizes go through the paginator's cap. The offset is
  // worked out from the resulting size, so that pages neither overlap nor leave gaps.
  const std::int64_t size = query.PageSize == 0 ? 20 : static_cast<std::int64_t>(paginator::CappedPageSize(query.PageSize));
  q.Limit(size).Offset(paginator::PageOffset(query.Page, size));
  std::vector<model::Issue> rows;
  if (orm::Error e = q.Find(rows)) {
    GlobalLogger->Error("GetAssignedMeIssues err:" + e.message(),
                        {{"curUserId", std::to_string(user_id)}, {"queryObj", orm::json::Encode(query)}});
    return;
  }
  total = count;
  list = FormatIssues(caller, rows);
}

}  // namespace

utils::Error IssueAutocomplete(const Caller& caller, const IssueAutocompleteQuery& query,
                               std::vector<response::IssueInfo>& out) {
  constexpr std::size_t kLimit = 10;
  out.clear();
  const orm::RecordMeta& meta = model::Issue::Meta();
  const auto column = [&](const char* name) { return orm::Column(meta, name); };
  const std::string pattern = "%" + query.keyword + "%";
  // The two patterns are joined first, so each later filter applies to both: (number or summary
  // matches) and type and module and so on.
  orm::Cond where = orm::Cond::Like(column("no"), pattern) || orm::Cond::Like(column("summary"), pattern);
  if (!query.type_key.empty()) where = std::move(where) && orm::Cond::Eq(column("type_key"), query.type_key);
  if (query.module_id) where = std::move(where) && orm::Cond::Eq(column("module_id"), *query.module_id);
  if (query.sprint_id) where = std::move(where) && orm::Cond::Eq(column("sprint_id"), *query.sprint_id);
  if (query.project_id) {
    // A restricted caller's named project is looked up among the caller's own before it enters the
    // condition; without a named project the whole set becomes the bound.
    if (!caller.unrestricted) {
      const std::vector<std::uint64_t> mine = UserProjectIds(caller.user_id);
      if (std::find(mine.begin(), mine.end(), *query.project_id) == mine.end())
        return utils::Error::Key("NoProjectPermission");
    }
    where = std::move(where) && orm::Cond::Eq(column("project_id"), *query.project_id);
  } else if (!caller.unrestricted) {
    const std::vector<std::uint64_t> mine = UserProjectIds(caller.user_id);
    if (mine.empty()) return {};
    where = std::move(where) && orm::Cond::In(column("project_id"), Values(mine));
  }
  std::vector<model::Issue> rows;
  if (orm::Error err = orm::From<model::Issue>(*GlobalDB).Where(where).Limit(kLimit).Find(rows)) return err;
  // No read-ahead is made for these rows, so Fill fetches custom values and parents row by row;
  // the limit of 10 keeps that small.
  const IssueFormat format = GetIssueFormat(caller);
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(format.Format(std::move(row)));
  return {};
}

std::vector<std::uint64_t> UserProjectIds(std::uint64_t user_id) {
  return dao::GetProjectUserRoleDao().GetProjectIdArrByUserID(user_id);
}

void GetAssignedMeIssues(const IssueCaller& caller, std::uint64_t user_id, const model::UserAssignMeQuery& query,
                         std::int64_t& total, std::vector<response::IssueInfo>& list) {
  AssignedMe(caller, user_id, query, total, list);
}

void GetAssignedMeUnDoneIssues(const IssueCaller& caller, std::uint64_t user_id,
                               const model::UserAssignMeUndoneQuery& query, std::int64_t& total,
                               std::vector<response::IssueInfo>& list) {
  AssignedMe(caller, user_id, query, total, list);
}

std::vector<response::IssueInfo> GetMemberAssigned(const IssueCaller& caller, std::uint64_t viewer_id,
                                                   std::uint64_t member_id) {
  std::vector<response::IssueInfo> out;
  // Runs the batched reading to its end by always answering true. The rows can be moved out
  // because each batch is dropped once the sink returns.
  const utils::Error e = GetMemberAssigned(caller, viewer_id, member_id, [&out](std::vector<response::IssueInfo>& rows) {
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
    return true;
  });
  // Batches gathered before a failure are dropped, so a cut-off list is not taken for the whole
  // one.
  if (e) out.clear();
  return out;
}

utils::Error GetMemberAssigned(const IssueCaller& caller, std::uint64_t viewer_id, std::uint64_t member_id,
                               const IssueBatches& sink, std::size_t batch) {
  if (viewer_id == 0 || member_id == 0) return {};
  const auto projects = UserProjectIds(viewer_id);
  if (projects.empty()) return {};
  const orm::Cond assigned =
      orm::Cond::Eq(IssueColumn("assignee_id"), member_id) && orm::Cond::In(IssueColumn("project_id"), Values(projects));
  // Newest first, a batch at a time from below the last id handed over.
  std::optional<std::uint64_t> below;
  // With ids 90, 70 and 50 and a batch of 2, the first round reads 90 and 70 and sets the bound to
  // 70; the second reads 50 and stops. Unlike an offset, the bound does not shift when issues are
  // added or deleted between rounds.
  for (;;) {
    std::vector<model::Issue> rows;
    auto q = orm::From<model::Issue>(*GlobalDB);
    q.Where(below ? assigned && orm::Cond::Lt(IssueColumn("id"), *below) : assigned)
        .Order("id desc")
        .Limit(static_cast<std::int64_t>(batch));
    if (orm::Error e = q.Find(rows)) {
      GlobalLogger->Error("GetMemberAssigned err:" + e.message(), {{"memberId", std::to_string(member_id)}});
      return e;
    }
    if (rows.empty()) return {};
    below = rows.back().ID;
    std::vector<response::IssueInfo> formatted = FormatIssues(caller, rows);
    // A short batch must be the last one, which saves a further query. When the length is a
    // multiple of `batch`, the empty read above ends the loop instead.
    if (!sink(formatted) || rows.size() < batch) return {};
  }
}

std::vector<response::IssueInfo> GetMyAssistantIssues(const IssueCaller& caller, std::uint64_t user_id) {
  std::vector<std::uint64_t> ids;
  if (dao::GetIssueAssistantDao().GetIdArrByUserID(user_id, ids)) return {};
  std::vector<model::Issue> rows;
  if (!ids.empty()) dao::GetIssueDao().GetsByIdArr(ids, rows);
  IssueFormat format = GetIssueFormat(caller);
  // Loads custom values and attachments for all ids at once. Given ids alone it cannot know the
  // parents, so those are still read one by one while formatting.
  format.ReadAhead(ids);
  std::vector<response::IssueInfo> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(format.Format(r));
  return out;
}

std::vector<response::IssueSubtaskTree> GetSubtask(const IssueCaller& caller, const model::Issue& issue, int depth) {
  std::vector<response::IssueSubtaskTree> out;
  // Depths 0, 1 and 2 read children and depth 3 returns at once. This also ends the recursion when
  // parent links form a loop.
  if (depth + 1 > 3) return out;
  const IssueFormat format = GetIssueFormat(caller);
  std::vector<model::Issue> children;
  if (dao::GetIssueDao().GetsByMasterId(issue.ID, children)) return out;
  out.reserve(children.size());
  for (const auto& child : children) {
    // A link that crosses projects (left by older data) shows nothing of the other project.
    if (child.ProjectId != issue.ProjectId) continue;
    response::IssueSubtaskTree node;
    static_cast<response::IssueInfo&>(node) = format.Format(child);
    // The subtask counter decides whether to descend, which spares a query for each issue without
    // subtasks.
    node.Children = child.HaveChildren != 0 ? GetSubtask(caller, child, depth + 1)
                                            : std::vector<response::IssueSubtaskTree>{};
    out.push_back(std::move(node));
  }
  return out;
}

std::vector<response::IssueInfo> GetProjectAllIssues(const IssueCaller& caller, std::uint64_t project_id) {
  std::vector<model::Issue> rows;
  // The query names no order, so callers should not rely on one.
  if (orm::Error e = orm::From<model::Issue>(*GlobalDB).Where(orm::Cond::Eq(IssueColumn("project_id"), project_id)).Find(rows)) {
    GlobalLogger->Error("GetProjectAllIssues err:" + e.message(), {{"projectId", std::to_string(project_id)}});
    return {};
  }
  return FormatIssues(caller, rows);
}

}  // namespace morvane::service
