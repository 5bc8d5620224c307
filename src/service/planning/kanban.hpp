#pragma once

// Kanban boards of a project: the issues of one column (the column's
// conditions within the board's range), adding a column beside another one
// (which renumbers the board's column order), changing a column, and moving a
// card into a column, which writes the column's field values into the issue.
// A move may change only the board-movable fields (status, assignee,
// priority, type, sprint, module, labels), and a status change follows the
// project's strict status flow as an issue update does.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/db.hpp"
#include "records/project.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "service/caller.hpp"
#include "service/error.hpp"

namespace morvane::service {

// The issue columns a card move may write.
const std::vector<std::string>& BoardMovableFields();

// One caller's boards; the caller's user id is 0 when nobody is signed in.
// Errors carry translation keys, or are the data-access errors themselves.
class BoardLogic {
 public:
  explicit BoardLogic(Caller who);

  Error GetColumnIssues(std::uint64_t project_id, std::uint64_t column_id, std::vector<response::IssueInfo>& out);
  // Inserts the column; placed left (`direction` "left") or right of
  // `on_column_id` when that is a column of the board, by renumbering the
  // board's columns 10000, 9999, ... `out` is the row as inserted.
  Error AddColumn(std::uint64_t project_id, const std::string& name, std::uint64_t board_id, const std::string& filter,
                  const std::string& order_by, const std::string& sort, std::uint64_t on_column_id,
                  const std::string& direction, model::ProjectBoardColumn& out);
  // Only "name", "filter", "order_by" and "sort" may be changed.
  Error UpdateColumn(std::uint64_t project_id, std::uint64_t column_id, const orm::Map& values);
  // Pairs naming no issue column are left out; a pair naming an issue column
  // that is not board-movable refuses the move, as does a status change that
  // the strict status flow does not allow. The issue and its side tables are
  // written together.
  Error MoveIssue(std::uint64_t project_id, std::uint64_t column_id, std::uint64_t issue_id,
                  const std::vector<model::ProjectBoardColumnFilterType>& pairs);

  std::uint64_t CurrentUserId;
  // Who the formatted issues are formatted for.
  Caller Who;
};

BoardLogic GetBoardLogic(Caller who);

}  // namespace morvane::service
