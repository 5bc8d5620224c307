#pragma once

// Kanban boards of a project: the issues of one column (the column's
// conditions within the board's range), adding a column beside another one
// (which renumbers the board's column order), changing a column, and moving a
// card into a column, which writes the column's field values into the issue.
// A move may change only the board-movable fields (status, assignee,
// priority, type, sprint, module, labels), and a status change follows the
// project's strict status flow as an issue update does.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "records/request/planning.hpp"
#include "records/response/issue.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The issue columns a card move may write.
const std::vector<std::string>& BoardMovableFields();

// ---- boards and columns as rows (no caller needed: the handlers have
// checked that they are the request's)

// The project's boards, highest order weight first.
Error GetBoards(std::uint64_t project_id, std::vector<model::ProjectBoard>& out);
// Whether a board of the project other than `except_id` has the name (a
// failed look-up counts as no).
bool BoardNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id = 0);
// Stores a new board; `board` receives its id and stamps.
Error AddBoard(model::ProjectBoard& board);
// Writes the changes on the board; with `make_default` every other board of
// its project stops being the default, in the same transaction.
Error UpdateBoard(const model::ProjectBoard& board, const boost::json::object& changes, bool make_default);
// Deletes the board with its columns in one transaction ("DataNotFound" when
// the board is gone).
Error DeleteBoard(const model::ProjectBoard& board);

// The board's columns in display order (highest weight first, then by id).
Error GetBoardColumns(std::uint64_t board_id, std::vector<model::ProjectBoardColumn>& out);
// Whether a column of the board other than `except_id` has the name.
bool ColumnNameTaken(std::uint64_t board_id, const std::string& name, std::uint64_t except_id = 0);
// Deletes the column ("DataNotFound" when it is gone).
Error DeleteColumn(const model::ProjectBoardColumn& column);
// The listed columns of the board first, in that order, then the others as
// they were; "ParamError" when an id is not one of the board's columns.
Error ReorderColumns(const model::ProjectBoard& board, const std::vector<std::uint64_t>& ids);

// The boards of one caller. Errors carry translation keys, or are the
// data-access errors themselves.
class BoardLogic {
 public:
  explicit BoardLogic(Caller caller);

  Error GetColumnIssues(std::uint64_t project_id, std::uint64_t column_id, std::vector<response::IssueInfo>& out);
  // The same for a column and its board already read.
  Error GetColumnIssues(const model::ProjectBoard& board, const model::ProjectBoardColumn& column,
                        std::vector<response::IssueInfo>& out);
  // Inserts the column, in one transaction with its placement: left
  // (`direction` "left") or right of `on_column_id`, which must be a column
  // of the board ("ParamError" otherwise), by renumbering the board's columns
  // 10000, 9999, ...; without a place it lists last. `out` is the row as
  // stored.
  Error AddColumn(std::uint64_t project_id, const std::string& name, std::uint64_t board_id, const std::string& filter,
                  const std::string& order_by, const std::string& sort, std::uint64_t on_column_id,
                  const std::string& direction, model::ProjectBoardColumn& out);
  // Only "name", "filter", "order_by" and "sort" may be changed.
  Error UpdateColumn(std::uint64_t project_id, std::uint64_t column_id, const boost::json::object& changes);
  // Pairs naming no issue column are left out; a pair naming an issue column
  // that is not board-movable refuses the move, as does a status change that
  // the strict status flow does not allow. The issue and its side tables are
  // written together.
  Error MoveIssue(std::uint64_t project_id, std::uint64_t column_id, std::uint64_t issue_id,
                  const std::vector<model::ProjectBoardColumnFilterType>& pairs);

  Caller caller;
};

BoardLogic GetBoardLogic(const Caller& caller);

}  // namespace morvane::service
