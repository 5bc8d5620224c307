#pragma once

// Access to the lists kept beside an issue: assistants, comments, affected
// and fixing versions, custom field values, saved filters, follows, labels and
// the recycle bin. Only the assistant list of an issue is cached in Redis; the
// issue ids of a user's follows are held in the near cache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dao/base.hpp"
#include "records/issue.hpp"

namespace morvane::dao {

class IssueAssistantDao : public BaseDao<model::IssueAssistant> {
 public:
  // The issue's assistant rows; cached (renewed, in no module) under
  // "issue_assistant/GetsByIssueId/<issue>".
  orm::Error GetsByIssueId(std::uint64_t issue_id, std::vector<model::IssueAssistant>& out) const;
  // The issue ids of the user's assistant rows.
  orm::Error GetIdArrByUserID(std::uint64_t user_id, std::vector<std::uint64_t>& out) const;
  orm::Error Insert(model::IssueAssistant& row) const;
  orm::Error DeleteByIssueID(std::uint64_t issue_id) const;
  // Drops the cached list of the issue (after rows were written in a transaction).
  void DropIssueCache(std::uint64_t issue_id) const { DropCacheKey(IssueKey(issue_id)); }

 private:
  std::string IssueKey(std::uint64_t issue_id) const { return CacheKey(tableName, "GetsByIssueId", issue_id); }
};

class IssueCommentDao : public BaseDao<model::IssueComment> {
 public:
  using BaseDao::Get;
  // The replies of a comment, newest first; a page of `size` (page 0 counts
  // as 1), or every reply when size is 0.
  orm::Error GetsByReplyId(std::uint64_t comment_id, std::int64_t page, std::int64_t size,
                           std::vector<model::IssueComment>& out) const;
  orm::Error Insert(model::IssueComment& c) const { return InsertNoCache(c); }
  // Deletes the comments matching every pair of the map (zero values too).
  orm::Error DeleteByMap(const orm::Map& condition, std::int64_t* rows = nullptr) const;
  orm::Error Inc(std::uint64_t id, std::string_view column, std::int64_t amount) const;
  orm::Error Dec(std::uint64_t id, std::string_view column, std::int64_t amount) const;
};

// The affected versions, fixing versions and labels of issues: one row per
// issue and item.
template <class T>
class IssueListDao : public BaseDao<T> {
 public:
  orm::Error Insert(T& row) const { return this->InsertNoCache(row); }
  orm::Error DeleteByIssueID(std::uint64_t issue_id) const {
    T f{};
    f.IssueID = issue_id;
    return this->DeleteByWhereNoCache(f, nullptr);
  }
};
using IssueEffectVersionDao = IssueListDao<model::IssueEffectVersion>;
using IssueFixVersionDao = IssueListDao<model::IssueFixVersion>;
using IssueLabelDataDao = IssueListDao<model::IssueLabelData>;

class IssueFieldCustomValueDao : public BaseDao<model::IssueFieldCustomValue> {
 public:
  orm::Error GetsByIssueIdArr(const std::vector<std::uint64_t>& ids,
                              std::vector<model::IssueFieldCustomValue>& out) const;
  orm::Error GetsByIssueId(std::uint64_t issue_id, std::vector<model::IssueFieldCustomValue>& out) const;
  orm::Error GetsByFieldId(std::uint64_t field_id, std::vector<model::IssueFieldCustomValue>& out) const;
  orm::Error Insert(model::IssueFieldCustomValue& v) const { return InsertNoCache(v); }
  orm::Error UpdateByObj(std::uint64_t id, const model::IssueFieldCustomValue& v, std::int64_t* rows = nullptr) const {
    return UpdateByObjNoCache(id, v, rows);
  }
};

class IssueFilterDao : public BaseDao<model::IssueFilter> {
 public:
  using BaseDao::Delete;
  using BaseDao::DeleteByWhere;
  using BaseDao::Get;
  // The project's filters in the order text when it is well formed, else unordered.
  orm::Error GetsByProjectIdOrderBy(std::uint64_t project_id, const std::string& order,
                                    std::vector<model::IssueFilter>& out) const;
  // The user's filters (in the project, unless it is 0), ordered as above.
  orm::Error GetsByUserID(std::uint64_t user_id, std::uint64_t project_id, const std::string& order,
                          std::vector<model::IssueFilter>& out) const;
  orm::Error Insert(model::IssueFilter& f) const { return InsertNoCache(f); }
  orm::Error UpdateByMap(std::uint64_t id, const orm::Map& values, std::int64_t* rows = nullptr) const {
    return UpdateByMapNoCache(id, values, rows);
  }
};

// The most follows of one user that GetFollowedAmong holds in the near cache;
// the follows of a user with more are read for each call.
inline constexpr std::size_t kNearFollows = 4096;

class IssueFollowDao : public BaseDao<model::IssueFollow> {
 public:
  // The user's follows in the order text when well formed, else id descending.
  orm::Error GetsByUserID(std::uint64_t user_id, const std::string& order, std::vector<model::IssueFollow>& out) const;
  orm::Error GetIdArrByUserID(std::uint64_t user_id, std::vector<std::uint64_t>& out) const;
  // Which of the issues the user follows (one id per follow row, in no set
  // order); none for an empty list, without a read. The issue ids of the
  // user's follows are held in the near cache (table issue_follow) when there
  // are at most kNearFollows of them.
  orm::Error GetFollowedAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids,
                              std::vector<std::uint64_t>& out) const;
  orm::Error GetsByIssueID(std::uint64_t issue_id, std::vector<model::IssueFollow>& out) const;
  orm::Error Insert(model::IssueFollow& f) const { return InsertNoCache(f); }
  orm::Error DeleteByIssueID(std::uint64_t user_id, std::uint64_t issue_id, std::int64_t* rows = nullptr) const;
  orm::Error DeleteByIssueIdArr(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids) const;
};

class IssueRecycleDao : public BaseDao<model::IssueRecycle> {
 public:
  using BaseDao::Get;
  orm::Error Insert(model::IssueRecycle& r) const { return InsertNoCache(r); }
  // Deletes the row when it exists; 0 rows and the not-found error otherwise.
  orm::Error Delete(std::uint64_t id, std::int64_t* rows = nullptr) const;
};

inline IssueAssistantDao GetIssueAssistantDao() { return {}; }
inline IssueCommentDao GetIssueCommentDao() { return {}; }
inline IssueEffectVersionDao GetIssueEffectVersionDao() { return {}; }
inline IssueFixVersionDao GetIssueFixVersionDao() { return {}; }
inline IssueFieldCustomValueDao GetIssueFieldCustomValueDao() { return {}; }
inline IssueFilterDao GetIssueFilterDao() { return {}; }
inline IssueFollowDao GetIssueFollowDao() { return {}; }
inline IssueLabelDataDao GetIssueLabelDataDao() { return {}; }
inline IssueRecycleDao GetIssueRecycleDao() { return {}; }

}  // namespace morvane::dao
