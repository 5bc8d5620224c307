/*
 * Reads the issue table and changes its counters, with a cache in front of CountStatement alone.
 * GetFieldValue and GetByNo clear the caller's record before the query and again on an error.
 * Column names given by callers to GetFieldValue and GetsBySprintId are checked against the
 * table's metadata.
 */
#include "dao/issue.hpp"

#include "dao/near_cache.hpp"

namespace morvane::dao {

using model::Issue;

orm::Error IssueDao::CountStatement(const std::string& sql, const std::vector<orm::Value>& args,
                                    std::int64_t& n) const {
  // Static, so all IssueDao objects share it. It is tied to writes of the issue table only: a
  // statement that joins another table would keep an old count after that table changed.
  static NearCache<std::string, std::int64_t> counts{Issue::Meta().table};
  return counts.Get(NearStatementKey(sql, args), n, [&](std::int64_t& out) { return DB->QueryNumber(sql, args, out); });
}

orm::Error IssueDao::GetFieldValue(std::uint64_t id, const std::vector<std::string>& columns, Issue& out) const {
  out = Issue{};
  // Names become part of the statement's text and cannot be bound as values, so each must be a
  // known column.
  for (const auto& c : columns)
    if (!Issue::Meta().Column(c)) return orm::Error::Invalid("no column " + c + " in issue");
  orm::Error e = Q().Select(columns).Where("id = ?", id).First(out);
  if (e) out = Issue{};
  return e;
}

orm::Error IssueDao::GetByNo(const std::string& no, Issue& out) const {
  out = Issue{};
  orm::Error e = Q().Where("`no` = ?", no).First(out);
  if (e) out = Issue{};
  return e;
}

orm::Error IssueDao::GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<Issue>& out) const {
  return Q().Where("id IN (?)", orm::In(ids)).Find(out);
}

orm::Error IssueDao::GetsBySprintId(std::uint64_t sprint_id, const std::string& column, const std::string& direction,
                                    std::vector<Issue>& out) const {
  const orm::Sort sort = orm::CheckSort(Issue::Meta(), column, direction);
  Issue f;
  f.SprintID = static_cast<decltype(f.SprintID)>(sprint_id);
  auto q = Q();
  q.Match(f).OrderBy(sort);
  // The id settles equal values; when the caller sorts by id already, a second id term is left
  // out.
  if (sort.column != "id") q.Order("id desc");
  return q.Find(out);
}

orm::Error IssueDao::GetsByMasterId(std::uint64_t master_id, std::vector<Issue>& out) const {
  Issue f;
  f.MasterID = master_id;
  return Q().Match(f).Order("id desc").Find(out);
}

// Whole elements are compared: id 42 finds [7, 42] but not [142].
orm::Error IssueDao::GetsByDependId(std::uint64_t id, std::vector<Issue>& out) const {
  // The id as JSON text; MariaDB has no CAST(... AS JSON), and both servers
  // read a text candidate as JSON.
  return Q().Where("JSON_CONTAINS(depend_id_arr, ?)", std::to_string(id)).Find(out);
}

orm::Error IssueDao::Inc(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  return CounterUpdate(*DB, Issue::Meta(), id, column, amount);
}

orm::Error IssueDao::Dec(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  // The same update with the sign turned; lowering a counter of 2 by 3 leaves 0.
  return CounterUpdate(*DB, Issue::Meta(), id, column, -amount);
}

}  // namespace morvane::dao
