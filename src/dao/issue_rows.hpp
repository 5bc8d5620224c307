#pragma once

// Statements on the issue table and the rows that hang off an issue, run by
// the services' write transactions on the session of the transaction: the
// locking reads that a change of an issue, a comment or a parent link starts
// with, the move of an issue's rows to another project, and the follow and
// assistant rows of the users who hold no role in their issue's project.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "orm/query.hpp"
#include "records/issue.hpp"

namespace morvane::dao {

// The issue row, locked for the rest of the transaction; the not-found error
// when there is none.
orm::Error LockIssue(orm::Session& s, std::uint64_t id, model::Issue& out);
// The comment row, locked for the rest of the transaction; the not-found error
// when there is none.
orm::Error LockIssueComment(orm::Session& s, std::uint64_t id, model::IssueComment& out);
// The project of the issue, its row locked; `found` false when there is none.
orm::Error LockIssueProject(orm::Session& s, std::uint64_t id, bool& found, std::int64_t& project_id);

// The parent link and project of one issue row.
struct IssueLinkRow {
  bool found = false;
  std::uint64_t master_id = 0;
  std::int64_t project_id = 0;
};
// The row read under an exclusive lock, else a shared one.
orm::Error ReadIssueLink(orm::Session& s, std::uint64_t id, bool exclusive, IssueLinkRow& out);
// The ids of the direct subtasks of the issue, their rows locked; appended.
orm::Error LockSubtaskIds(orm::Session& s, std::uint64_t master_id, std::vector<std::uint64_t>& out);
// Gives the rows of the issues in `table` (a table with issue_id and
// project_id columns) to the project.
orm::Error MoveIssueRowsToProject(orm::Session& s, const char* table, std::int64_t project_id,
                                  const std::vector<std::uint64_t>& issue_ids);

// The rows of Row's table (issue_follow or issue_assistant), by id, of the
// issues listed (else of the project's issues when `project_id` is not 0,
// else of every issue) whose user holds no role in the project of the issue,
// of the users listed (any user when none are); issues that no longer exist
// are left alone. Nothing when neither issues nor users are listed.
template <class Row>
orm::Error FindOutsiderRows(orm::Session& s, const std::vector<std::uint64_t>& issue_ids, std::uint64_t project_id,
                            const std::vector<std::uint64_t>& user_ids, std::vector<Row>& out) {
  out.clear();
  if (issue_ids.empty() && user_ids.empty()) return {};
  const std::string table(Row::Meta().table);
  std::string in_issue = "SELECT i.id FROM issue i WHERE ";
  std::vector<orm::Value> args;
  if (!issue_ids.empty()) {
    in_issue += "i.id IN (?) AND ";
    args.push_back(orm::In(issue_ids));
  } else if (project_id != 0) {
    in_issue += "i.project_id = ? AND ";
    args.emplace_back(project_id);
  }
  in_issue += "NOT EXISTS (SELECT 1 FROM project_user_role r WHERE r.project_id = i.project_id AND r.user_id = `" +
              table + "`.user_id)";
  orm::From<Row> q(s);
  q.Query::Where("`" + table + "`.issue_id IN (" + in_issue + ")", std::move(args));
  if (!user_ids.empty()) q.Where("user_id IN (?)", orm::In(user_ids));
  return q.Order("id").Find(out);
}

}  // namespace morvane::dao
