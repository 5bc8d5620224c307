/*
 * Reads and writes the rows kept beside issues, mostly by filling a blank record with the wanted
 * ids and matching on it. Most reads go straight to the database, and many log a failure before
 * returning it. Two keep results: an issue's assistant list sits under a Redis key that the writes
 * here drop after they succeed, and a user's followed issue ids sit in a near cache shared by all
 * calls in the process. Larger inputs take other paths: long id lists may be read as a range, and
 * users with many follows are queried directly.
 */
#include "dao/issue_side.hpp"

#include <algorithm>
#include <memory>

#include "dao/near_cache.hpp"
#include "model/paginator/paginator.hpp"

namespace morvane::dao {

using namespace model;

namespace {

// Finds the rows matching the filter; a failure is logged with `fail`.
template <class T>
orm::Error FindLogged(orm::From<T> q, std::vector<T>& out, const std::string& fail) {
  // Logging does not consume the error: it is still returned, and the caller has to handle it.
  orm::Error e = q.Find(out);
  if (e) GlobalLogger->Error(fail, {{"err", e.message()}});
  return e;
}

// The issue ids of a user's rows (assistants, follows), in the order read;
// an empty list when the read fails, which is logged with `fail`.
template <class T>
orm::Error IssueIdsOfUser(orm::Session& db, std::uint64_t user_id, const std::string& fail,
                          std::vector<std::uint64_t>& out) {
  T f{};
  f.UserID = user_id;
  std::vector<T> rows;
  orm::Error e = FindLogged(orm::From<T>(db).Match(f), rows, fail);
  // The list is replaced, not appended to, and it is cleared on failure too, so no ids from an
  // earlier call remain.
  out.clear();
  if (!e)
    for (const auto& r : rows) out.push_back(r.IssueID);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- assistants

orm::Error IssueAssistantDao::GetsByIssueId(std::uint64_t issue_id, std::vector<IssueAssistant>& out) const {
  // The lambda is the database read behind the cached list. Its key comes from IssueKey, as do the
  // keys that Insert, DeleteByIssueID and DropIssueCache drop; a key built differently in one
  // place would leave a stale list.
  return Unregistered(IssueKey(issue_id), out,
                      [&](std::vector<IssueAssistant>& o) {
                        IssueAssistant f;
                        f.IssueID = issue_id;
                        return Q().Match(f).Find(o);
                      },
                      "query issue_assistant failed");
}

orm::Error IssueAssistantDao::GetIdArrByUserID(std::uint64_t user_id, std::vector<std::uint64_t>& out) const {
  return IssueIdsOfUser<IssueAssistant>(*DB, user_id, "Query issue_assistant/GetIdArrByUserID failed", out);
}

orm::Error IssueAssistantDao::Insert(IssueAssistant& row) const {
  orm::Error e = InsertNoCache(row);
  // Dropped only after the row is written. Dropped before, a reader in between could store the old
  // list again; after a failed insert the cached list still holds.
  if (!e) DropCacheKey(IssueKey(row.IssueID));
  return e;
}

orm::Error IssueAssistantDao::DeleteByIssueID(std::uint64_t issue_id) const {
  IssueAssistant f;
  f.IssueID = issue_id;
  orm::Error e = DeleteByWhereNoCache(f, nullptr);
  if (!e) DropCacheKey(IssueKey(issue_id));
  return e;
}

// ---------------------------------------------------------------- comments

orm::Error IssueCommentDao::GetsByReplyId(std::uint64_t comment_id, std::int64_t page, std::int64_t size,
                                          std::vector<IssueComment>& out) const {
  IssueComment f;
  f.ReplyId = comment_id;
  auto q = Q();
  q.Match(f).Order("id desc");
  // Capped before the offset is worked out, so that both use the same size. Were a size of 500 cut
  // to 100 for the limit alone, page 2 would start at row 500 and rows 100 to 499 would be
  // skipped.
  size = paginator::CappedPageSize(size);
  if (size > 0) {
    orm::Error e = q.Limit(size).Offset(paginator::PageOffset(page, size)).Find(out);
    if (e) {
      GlobalLogger->Error("query issue_comment GetsByReplyId failed err: " + e.message());
      // Rows read before the failure are not handed on as if they were a full page.
      out.clear();
    }
    return e;
  }
  orm::Error e = q.Find(out);
  if (e) out.clear();
  return e;
}

orm::Error IssueCommentDao::DeleteByMap(const orm::Map& condition, std::int64_t* rows) const {
  auto q = Q();
  for (const auto& [column, value] : condition) {
    // The column name becomes part of the statement text, so it must be a column of the record. An
    // unknown name returns here, before anything is deleted.
    if (!IssueComment::Meta().Column(column)) return orm::Error::Invalid("no column " + column + " in issue_comment");
    // Each pair is written as its own condition instead of going through Match, which is why a
    // zero value still narrows the delete.
    q.Where(orm::Quote(column) + " = ?", value);
  }
  std::int64_t n = 0;
  orm::Error e = q.Delete(&n);
  if (rows) *rows = e ? 0 : n;
  return e;
}

orm::Error IssueCommentDao::Inc(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  return CounterUpdate(*DB, IssueComment::Meta(), id, column, amount);
}

orm::Error IssueCommentDao::Dec(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  // Shares the path of Inc with the sign turned: an amount of 3 is passed on as -3, and a negative
  // amount would raise the counter.
  return CounterUpdate(*DB, IssueComment::Meta(), id, column, -amount);
}

// ---------------------------------------------------------------- custom field values

orm::Error IssueFieldCustomValueDao::GetsByIssueIdArr(const std::vector<std::uint64_t>& ids,
                                                      std::vector<IssueFieldCustomValue>& out) const {
  out.clear();
  if (ids.empty()) return {};
  // A statement with thousands of placeholders is prepared afresh each time,
  // and the server spends longer on the list than on the rows. Many ids that
  // fill most of their span (the issues of a large project, made together)
  // are read as that span, and the rows of ids not listed are dropped.
  constexpr std::size_t kManyIds = 1000;
  // Counts the ids as given, duplicates included; the test of the span below uses the distinct
  // ones. The list cannot be empty here, so front() and back() are valid.
  if (ids.size() >= kManyIds) {
    std::vector<std::uint64_t> sorted(ids);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::uint64_t low = sorted.front(), high = sorted.back();
    // The span may hold at most twice as many ids as are listed. With 1000 distinct ids from 5001
    // to 6500 the difference is 1499, below 2000, and the range is read; from 1 to 3001 it is
    // 3000, and the IN list is used. Sorting ensures that high - low cannot wrap below zero.
    if (high - low < 2 * sorted.size()) {
      if (orm::Error e = Q().Where("issue_id BETWEEN ? AND ?", low, high).Find(out)) return e;
      // The range also brings rows of issues that were not asked for, which must not reach the
      // caller. The binary search relies on `sorted` still being in order.
      std::erase_if(out, [&](const IssueFieldCustomValue& v) {
        return !std::binary_search(sorted.begin(), sorted.end(), static_cast<std::uint64_t>(v.IssueID));
      });
      return {};
    }
  }
  // Reached by short lists and by long ones whose ids are too scattered for a range.
  return Q().Where("issue_id IN (?)", orm::In(ids)).Find(out);
}

orm::Error IssueFieldCustomValueDao::GetsByIssueId(std::uint64_t issue_id,
                                                   std::vector<IssueFieldCustomValue>& out) const {
  IssueFieldCustomValue f;
  f.IssueID = issue_id;
  return FindLogged(Q().Match(f), out, FailText());
}

orm::Error IssueFieldCustomValueDao::GetsByFieldId(std::uint64_t field_id,
                                                   std::vector<IssueFieldCustomValue>& out) const {
  IssueFieldCustomValue f;
  f.FieldID = field_id;
  return FindLogged(Q().Match(f), out, FailText());
}

// ---------------------------------------------------------------- filters

orm::Error IssueFilterDao::GetsByProjectIdOrderBy(std::uint64_t project_id, const std::string& order,
                                                  std::vector<IssueFilter>& out) const {
  IssueFilter f;
  f.ProjectID = project_id;
  auto q = Q();
  q.Match(f);
  // The order text itself never enters the query; only the sorts parsed from it do. When parsing
  // fails the read still runs, with no ORDER BY.
  if (auto sorts = orm::ParseSort(IssueFilter::Meta(), order)) q.OrderBy(*sorts);
  return FindLogged(std::move(q), out, FailText());
}

orm::Error IssueFilterDao::GetsByUserID(std::uint64_t user_id, std::uint64_t project_id, const std::string& order,
                                        std::vector<IssueFilter>& out) const {
  IssueFilter f;
  f.UserID = user_id;
  // A project id of 0 adds no condition in Match, so the filters of the user in every project are
  // read.
  f.ProjectID = project_id;
  auto q = Q();
  q.Match(f);
  if (auto sorts = orm::ParseSort(IssueFilter::Meta(), order)) q.OrderBy(*sorts);
  return FindLogged(std::move(q), out, "query issue_filter/GetsByUserID failed");
}

// ---------------------------------------------------------------- follows

orm::Error IssueFollowDao::GetsByUserID(std::uint64_t user_id, const std::string& order,
                                        std::vector<IssueFollow>& out) const {
  IssueFollow f;
  f.UserID = user_id;
  auto q = Q();
  q.Match(f);
  if (auto sorts = orm::ParseSort(IssueFollow::Meta(), order)) q.OrderBy(*sorts);
  else q.Order("id desc");
  return FindLogged(std::move(q), out, "Query issue_follow/GetsByUserID failed");
}

orm::Error IssueFollowDao::GetIdArrByUserID(std::uint64_t user_id, std::vector<std::uint64_t>& out) const {
  return IssueIdsOfUser<IssueFollow>(*DB, user_id, "Query issue_follow/GetIdArrByUserID failed", out);
}

namespace {

const std::string kFollowedAmongFailed = "Query issue_follow/GetFollowedAmong failed";

// The issue ids of a user's follows, one per follow row, sorted; null when the
// user has more than kNearFollows follows, which are then not held.
using FollowedIds = std::shared_ptr<const std::vector<std::uint64_t>>;

// Loads the value that GetFollowedAmong keeps for a user. A null `out` without an error means too
// many follows to hold, which differs from an empty list, meaning that the user follows nothing.
orm::Error ReadFollowedIds(orm::From<IssueFollow> q, std::uint64_t user_id, FollowedIds& out) {
  out.reset();
  IssueFollow f;
  f.UserID = user_id;
  std::vector<IssueFollow> rows;
  // One row beyond the bound is enough to tell a full list from one too long: 4096 rows are held,
  // while 4097 leave `out` null. Only issue_id is selected, so the other fields of these rows are
  // not to be used.
  q.Match(f).Select({"issue_id"}).Limit(static_cast<std::int64_t>(kNearFollows) + 1);
  if (orm::Error e = FindLogged(std::move(q), rows, kFollowedAmongFailed)) return e;
  if (rows.size() > kNearFollows) return {};
  auto ids = std::make_shared<std::vector<std::uint64_t>>();
  ids->reserve(rows.size());
  for (const auto& r : rows) ids->push_back(r.IssueID);
  // GetFollowedAmong searches this list with equal_range, which needs it sorted.
  std::sort(ids->begin(), ids->end());
  out = std::move(ids);
  return {};
}

}  // namespace

orm::Error IssueFollowDao::GetFollowedAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids,
                                            std::vector<std::uint64_t>& out) const {
  out.clear();
  if (issue_ids.empty()) return {};
  // Static because the dao objects are made anew for each use, while the held lists must outlive
  // them. The key is the user alone, so one held list answers for whatever issues are asked about.
  // Naming the table lets writes to it drop the lists.
  static NearCache<std::uint64_t, FollowedIds> followed({IssueFollow::Meta().table});
  FollowedIds held;
  if (orm::Error e = followed.Get(user_id, held, [&](FollowedIds& o) { return ReadFollowedIds(Q(), user_id, o); }))
    return e;
  // An empty held list is not null, so a user without follows is answered here with no further
  // statement.
  if (held) {
    // Each listed issue once, as the IN list of the statement below counts it.
    std::vector<std::uint64_t> wanted(issue_ids);
    std::sort(wanted.begin(), wanted.end());
    // Without this, an issue listed twice would return its follow rows twice.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (std::uint64_t id : wanted) {
      // Takes every copy of the id, one per follow row. With {4, 9, 9, 12} held and {9, 20}
      // wanted, 9 is added twice and 20 gives an empty range.
      auto [first, last] = std::equal_range(held->begin(), held->end(), id);
      out.insert(out.end(), first, last);
    }
    return {};
  }
  IssueFollow f;
  f.UserID = user_id;
  std::vector<IssueFollow> rows;
  // For users with too many follows to hold: the database picks out the listed issues, and
  // repeated ids in the list do not repeat rows.
  orm::Error e = FindLogged(Q().Match(f).Where("issue_id IN (?)", orm::In(issue_ids)), rows, kFollowedAmongFailed);
  if (!e)
    for (const auto& r : rows) out.push_back(r.IssueID);
  return e;
}

orm::Error IssueFollowDao::GetsByIssueID(std::uint64_t issue_id, std::vector<IssueFollow>& out) const {
  IssueFollow f;
  f.IssueID = issue_id;
  return FindLogged(Q().Match(f), out, "Query issue_follow/GetsByIssueID failed");
}

orm::Error IssueFollowDao::DeleteByIssueID(std::uint64_t user_id, std::uint64_t issue_id, std::int64_t* rows) const {
  IssueFollow f;
  f.UserID = user_id;
  f.IssueID = issue_id;
  return DeleteByWhereNoCache(f, rows);
}

orm::Error IssueFollowDao::DeleteByIssueIdArr(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids) const {
  IssueFollow f;
  f.UserID = user_id;
  // The user in the match keeps other users' follows of the same issues out of the delete.
  return Q().Match(f).Where("issue_id IN (?)", orm::In(issue_ids)).Delete();
}

// ---------------------------------------------------------------- recycle bin

orm::Error IssueRecycleDao::Delete(std::uint64_t id, std::int64_t* rows) const {
  if (rows) *rows = 0;
  IssueRecycle found;
  // The row is looked up first so that a missing one is reported as an error and not as a delete
  // of nothing. `rows` was set to 0 above because this return skips the delete that would fill it.
  if (orm::Error e = Get(id, found)) return e;
  return DeleteNoCache(id, rows);
}

}  // namespace morvane::dao
