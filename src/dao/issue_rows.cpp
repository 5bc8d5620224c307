/*
 * Runs its statements on the session the caller passes, so the FOR UPDATE and share locks taken
 * here last until that caller's transaction ends. The reads of one row clear their output first
 * and then fill it from the row. LockIssue and LockIssueComment report a missing row as an error,
 * while LockIssueProject and ReadIssueLink return no error and leave `found` false.
 */
#include "dao/issue_rows.hpp"

#include <utility>

namespace morvane::dao {
namespace {

// The one row of a locking read by id; the not-found error when there is none.
template <class T>
orm::Error LockOne(orm::Session& s, const char* sql, std::uint64_t id, T& out) {
  // Cleared before the read, so a failed or empty read leaves a blank record and not the caller's
  // earlier one.
  out = T{};
  std::vector<T> rows;
  if (orm::Error e = s.Scan(sql, {id}, rows)) return e;
  if (rows.empty()) return orm::Error::NotFound();
  out = std::move(rows.front());
  return {};
}

}  // namespace

orm::Error LockIssue(orm::Session& s, std::uint64_t id, model::Issue& out) {
  return LockOne(s, "SELECT * FROM issue WHERE id = ? FOR UPDATE", id, out);
}

orm::Error LockIssueComment(orm::Session& s, std::uint64_t id, model::IssueComment& out) {
  return LockOne(s, "SELECT * FROM issue_comment WHERE id = ? FOR UPDATE", id, out);
}

orm::Error LockIssueProject(orm::Session& s, std::uint64_t id, bool& found, std::int64_t& project_id) {
  found = false;
  // A project id of 0 does not tell a missing issue from one without a project; `found` does.
  project_id = 0;
  return s.Query("SELECT project_id FROM issue WHERE id = ? FOR UPDATE", {id}, [&](orm::Row row) -> orm::Error {
    found = true;
    project_id = row[0].Int();
    return {};
  });
}

orm::Error ReadIssueLink(orm::Session& s, std::uint64_t id, bool exclusive, IssueLinkRow& out) {
  out = {};
  // The shared lock lets other transactions share-lock the row too but holds off their writes; the
  // exclusive one holds off both.
  return s.Query(exclusive ? "SELECT master_id, project_id FROM issue WHERE id = ? FOR UPDATE"
                           : "SELECT master_id, project_id FROM issue WHERE id = ? LOCK IN SHARE MODE",
                 {id},
                 [&](orm::Row row) -> orm::Error {
                   out.found = true;
                   out.master_id = row[0].UInt();
                   out.project_id = row[1].Int();
                   return {};
                 });
}

orm::Error LockSubtaskIds(orm::Session& s, std::uint64_t master_id, std::vector<std::uint64_t>& out) {
  return s.Query("SELECT id FROM issue WHERE master_id = ? FOR UPDATE", {master_id}, [&](orm::Row row) -> orm::Error {
    out.push_back(row[0].UInt());
    return {};
  });
}

orm::Error MoveIssueRowsToProject(orm::Session& s, const char* table, std::int64_t project_id,
                                  const std::vector<std::uint64_t>& issue_ids) {
  // A placeholder can stand for values but not for a table name, so `table` is put into the text
  // itself and must be a plain table name.
  return s.Exec(std::string("UPDATE `") + table + "` SET project_id = ? WHERE issue_id IN (?)",
                {project_id, orm::In(issue_ids)});
}

}  // namespace morvane::dao
