/*
 * Serves kanban boards: it stores boards and their columns, reads the issues a column shows, and
 * turns a card move into an issue update. A column holds no issue list; its cards come from a
 * query joining the board's range with the column's own filter, so a card changes column when its
 * fields change. Board and column deletes, board updates and column adds run in transactions that
 * name the tables they write. The free functions take no caller, while the methods of BoardLogic
 * check that the column or board belongs to the given project and use the caller's user id.
 */
#include "service/planning/kanban.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "dao/issue.hpp"
#include "dao/list_order.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "service/shared/column_changes.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/shared/issue_write.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_query.hpp"
#include "service/issue/issue_update.hpp"
#include "service/project/list_order.hpp"
#include "service/project/status_flow.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using model::ProjectBoardColumn;

// Accepts a whole non-negative decimal number with optional spaces around it: " 12 " gives 12,
// while "12a", "-3", "+3" and an empty text give nothing.
std::optional<std::int64_t> ReadInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Comparing `end` with the end of the text refuses trailing characters, since from_chars stops
  // without an error at the first one that is not a digit. A number too large for 64 bits is
  // refused through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// The value of a card move as the issue update takes it: a number for the id
// columns, a list of ids for the labels ("[1,2]" or "1,2"), else the text.
std::optional<boost::json::value> MoveValue(const std::string& field, const std::string& text) {
  // The brackets are stripped independently of each other, then the rest is split at commas: "[1,
  // 2]" becomes "1, 2", then the parts "1" and " 2", then the array [1,2]. One unreadable part
  // refuses the whole value.
  if (field == "label_id_arr") {
    std::string inner = text;
    if (!inner.empty() && inner.front() == '[') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == ']') inner.pop_back();
    boost::json::array ids;
    // An empty text or "[]" skips the loop and yields an empty array, which is a valid value and
    // not an error.
    if (inner.find_first_not_of(' ') != std::string::npos)
      for (const auto& part : utils::Split(inner, ",")) {
        auto n = ReadInteger(part);
        if (!n) return std::nullopt;
        ids.emplace_back(*n);
      }
    return boost::json::value(std::move(ids));
  }
  // Zero passes here, as ReadInteger refuses just negative numbers.
  if (field == "assignee_id" || field == "sprint_id" || field == "module_id") {
    auto n = ReadInteger(text);
    if (!n) return std::nullopt;
    return boost::json::value(*n);
  }
  return boost::json::value(boost::json::string(text));
}

const std::string& BoardTable() { return dao::GetTableNameByStruct<model::ProjectBoard>(); }
const std::string& ColumnTable() { return dao::GetTableNameByStruct<ProjectBoardColumn>(); }

// Tells whether the project's strict flow forbids the step from the issue's present status to
// `status`. Keeping the same status is not a step, so it is answered before any read.
bool StrictFlowRefuses(const Issue& issue, const std::string& status) {
  if (status == issue.StatusKey) return false;
  model::ProjectOption options;
  const auto project_id = static_cast<std::uint64_t>(issue.ProjectId);
  // The flow is applied only when the project's options were read and the switch equals 1; any
  // other outcome lets the move through.
  if (dao::GetProjectOptionDao().GetByProjectID(project_id, options) || options.IsStrictStatusFlow != 1) return false;
  const auto allowed = GetProjectIssueTypeStatus(project_id, issue.TypeKey, issue.StatusKey);
  return std::none_of(allowed.begin(), allowed.end(), [&](const auto& s) { return s.Key == status; });
}

}  // namespace

// The fields a card move may set. A new field that needs a number or a list also needs its own
// case in MoveValue, which otherwise passes the value on as text.
const std::vector<std::string>& BoardMovableFields() {
  static const std::vector<std::string> fields = {"status_key", "assignee_id", "priority_key", "type_key",
                                                  "sprint_id",  "module_id",   "label_id_arr"};
  return fields;
}

// ---------------------------------------------------------------- boards and columns

Error GetBoards(std::uint64_t project_id, std::vector<model::ProjectBoard>& out) {
  return dao::GetProjectBoardDao().GetsByProjectID(project_id, out);
}

// `except_id` lets a board keep its own name when it is edited. A read that returns an error
// counts as not taken.
bool BoardNameTaken(std::uint64_t project_id, const std::string& name, std::uint64_t except_id) {
  model::ProjectBoard same;
  return !dao::GetProjectBoardDao().GetByProjectAndName(project_id, name, same) && same.ID != 0 &&
         same.ID != except_id;
}

Error AddBoard(model::ProjectBoard& board) { return dao::GetProjectBoardDao().Insert(board); }

// Writes the changed values and, with `make_default`, sets is_default to 2 on the project's other
// boards in the same transaction. The board's own flag is not set here, so it has to come with
// `changes`.
Error UpdateBoard(const model::ProjectBoard& board, const boost::json::object& changes, bool make_default) {
  std::optional<orm::Map> values = ColumnValues(changes);
  if (!values) return Error::Key("ParamError");
  return dao::WriteTransaction({BoardTable()}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error e = s.Model<model::ProjectBoard>().Where("id = ?", board.ID).Update(*values)) return e;
    if (!make_default) return {};
    return s.Model<model::ProjectBoard>()
        .Where("project_id = ?", board.ProjectID)
        .Where("id != ?", board.ID)
        .Update({{"is_default", 2}});
  });
}

// Deletes the columns and then the board in one transaction. When no board row was deleted, the
// lambda returns NotFound, so the transaction ends with an error, which the caller gets as
// DataNotFound.
Error DeleteBoard(const model::ProjectBoard& board) {
  orm::Error e = dao::WriteTransaction({BoardTable(), ColumnTable()}, [&](orm::Session& s) -> orm::Error {
    if (orm::Error e = s.Model<ProjectBoardColumn>().Where("board_id = ?", board.ID).Delete()) return e;
    std::int64_t deleted = 0;
    if (orm::Error e = s.Model<model::ProjectBoard>().Where("id = ?", board.ID).Delete(&deleted)) return e;
    return deleted == 0 ? orm::Error::NotFound() : orm::Error{};
  });
  if (e.IsNotFound()) return Error::Key("DataNotFound");
  return e;
}

Error GetBoardColumns(std::uint64_t board_id, std::vector<ProjectBoardColumn>& out) {
  return dao::GetProjectBoardColumnDao().GetsByBoardId(board_id, out);
}

bool ColumnNameTaken(std::uint64_t board_id, const std::string& name, std::uint64_t except_id) {
  ProjectBoardColumn same;
  return !dao::GetProjectBoardColumnDao().GetByBoardAndName(board_id, name, same) && same.ID != 0 &&
         same.ID != except_id;
}

// The count is kept outside the lambda because deleting no row is not an error of the statement
// itself; it is turned into DataNotFound afterwards.
Error DeleteColumn(const ProjectBoardColumn& column) {
  std::int64_t deleted = 0;
  if (orm::Error e = dao::WriteTransaction({ColumnTable()}, [&](orm::Session& s) {
        return s.Model<ProjectBoardColumn>().Where("id = ?", column.ID).Delete(&deleted);
      }))
    return e;
  return deleted == 0 ? Error::Key("DataNotFound") : Error{};
}

// NotFound from the renumbering is reported as ParamError, because the caller supplied the ids.
Error ReorderColumns(const model::ProjectBoard& board, const std::vector<std::uint64_t>& ids) {
  orm::Error e = RenumberList<ProjectBoardColumn>(model::ProjectBoard::Meta().table, "board_id", board.ID, ids);
  if (e.IsNotFound()) return Error::Key("ParamError");
  return e;
}

// ---------------------------------------------------------------- the caller's boards

BoardLogic::BoardLogic(Caller c) : caller(std::move(c)) {}

BoardLogic GetBoardLogic(const Caller& caller) { return BoardLogic(caller); }

// Resolves the column and its board, then hands over to the overload below. A column of another
// project is answered like a missing one.
Error BoardLogic::GetColumnIssues(std::uint64_t project_id, std::uint64_t column_id,
                                  std::vector<response::IssueInfo>& out) {
  out.clear();
  if (column_id == 0) return Error::Key("ParamError");
  ProjectBoardColumn column;
  if (orm::Error e = dao::GetProjectBoardColumnDao().Get(column_id, column)) return e;
  if (column.ProjectID != project_id) return Error::Key("DataNotFound");
  model::ProjectBoard board;
  if (orm::Error e = dao::GetProjectBoardDao().Get(column.BoardID, board)) return e;
  return GetColumnIssues(board, column, out);
}

// Builds one query from the project, the board's range, the column's filter and its sort. A range
// type other than the three handled here adds no condition, so the whole project is in range.
Error BoardLogic::GetColumnIssues(const model::ProjectBoard& board, const ProjectBoardColumn& column,
                                  std::vector<response::IssueInfo>& out) {
  out.clear();
  IssueRowsRead read;
  read.texts.push_back({"project_id = ?", {orm::Value(column.ProjectID)}});
  if (board.RangeType == "sprints") {
    read.texts.push_back({"sprint_id = ?", {orm::Value(board.RangeData)}});
  } else if (board.RangeType == "modules" || board.RangeType == "issue_types") {
    // For "modules" with the range data "3,5" this gives module_id IN (3, 5), with the items bound
    // as values and not written into the SQL text.
    std::vector<std::string> items = utils::Split(board.RangeData, ",");
    read.texts.push_back(
        {std::string(board.RangeType == "modules" ? "module_id" : "type_key") + " IN (?)", {orm::In(items)}});
  }

  // The column's conditions; a column without any shows the whole range.
  if (column.Filter.find_first_not_of(" \t\r\n") != std::string::npos) {
    if (Error e = IssueConditionCond(column.Filter, caller.user_id, read.where)) return e;
  }
  std::string order_by = column.OrderBy;
  // A column whose order field or direction is not recognised is still shown, just without a sort
  // of its own.
  if (IsIssueField(order_by) && (column.Sort == "asc" || column.Sort == "desc")) {
    orm::Sort sort = orm::CheckSort(Issue::Meta(), order_by, column.Sort, "", "");
    if (!sort.column.empty() && !sort.direction.empty()) read.sorts.push_back(std::move(sort));
  }

  std::vector<Issue> issues;
  if (orm::Error e = ReadIssueRows(read, issues)) return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  out = FormatIssues(caller, issues);
  return {};
}

// Inserts a column and, when a reference column and a direction are given, places it beside that
// column by renumbering the whole board. On failure `out` is left empty.
Error BoardLogic::AddColumn(std::uint64_t project_id, const std::string& name, std::uint64_t board_id,
                            const std::string& filter, const std::string& order_by, const std::string& sort,
                            std::uint64_t on_column_id, const std::string& direction, ProjectBoardColumn& out) {
  out = ProjectBoardColumn{};
  model::ProjectBoard board;
  if (dao::GetProjectBoardDao().Get(board_id, board) || board.ProjectID != project_id)
    return Error::Key("DataNotFound");
  Error refusal;
  orm::Error e = IssueWriteTransaction({ColumnTable()}, [&](orm::Session& s) -> orm::Error {
    // Cleared on entry so that, if the lambda runs again, a refusal from an earlier run does not
    // outlive it.
    refusal = {};
    // The board locked: adds and reorders of its columns follow one another.
    if (orm::Error e = LockListOwner(s, model::ProjectBoard::Meta().table, board_id)) return e;
    std::vector<ProjectBoardColumn> columns;
    if (orm::Error e = dao::ListRowsByOwner(s, "board_id", board_id, columns)) return e;
    if (std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.Name == name; })) {
      refusal = Error::Key("NameExist");
      return orm::Error::Refused("name taken");
    }
    // With `on_column_id` 0 no reference is wanted, and the function returns before the iterator
    // is used.
    auto reference = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.ID == on_column_id; });
    if (on_column_id != 0 && reference == columns.end()) {
      refusal = Error::Key("ParamError").Detail("on_column_id is no column of the board");
      return orm::Error::Refused("on_column_id");
    }

    ProjectBoardColumn column;
    column.ProjectID = project_id;
    column.BoardID = board_id;
    column.Name = name;
    column.Filter = filter;
    column.OrderBy = order_by;
    column.Sort = sort;
    column.CreateById = caller.user_id;
    if (orm::Error e = s.Insert(column)) return e;
    // Copied before the renumbering, which is why the loop below has to set the new weight in
    // `out` as well.
    out = column;
    if (on_column_id == 0 || direction.empty()) return {};
    // insert() places before the iterator, so any direction but "left" steps one further: with A,
    // B, C and reference B, "left" gives A, X, B, C and "right" gives A, B, X, C.
    if (direction != "left") ++reference;
    columns.insert(reference, column);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::uint64_t weight = ListWeight(columns.size(), i);
      if (columns[i].ID == column.ID) out.OrderWeight = weight;
      if (orm::Error e = s.Model<ProjectBoardColumn>().Where("id = ?", columns[i].ID).Update({{"order_weight", weight}}))
        return e;
    }
    return {};
  });
  // Checked before `e`, which in this case carries just the marker that ended the transaction,
  // while `refusal` holds the answer meant for the user.
  if (refusal) return refusal;
  if (e) out = ProjectBoardColumn{};
  return e;
}

// One key outside the four allowed refuses the whole change, so a column cannot be moved to
// another board or project this way.
Error BoardLogic::UpdateColumn(std::uint64_t project_id, std::uint64_t column_id,
                               const boost::json::object& changes) {
  std::optional<orm::Map> values = ColumnValues(changes);
  if (!values) return Error::Key("ParamError");
  for (const auto& [key, value] : *values)
    if (key != "name" && key != "filter" && key != "order_by" && key != "sort") return Error::Key("ParamError");
  ProjectBoardColumn column;
  if (orm::Error e = dao::GetProjectBoardColumnDao().Get(column_id, column)) return e;
  if (column.ProjectID != project_id) return Error::Key("AuthInvalid");
  return dao::GetProjectBoardColumnDao().UpdateByMap(column.ID, *values);
}

// Checks the column and the issue against the project, then turns the field and value pairs into
// one issue update. Nothing is written until all pairs have been accepted.
Error BoardLogic::MoveIssue(std::uint64_t project_id, std::uint64_t column_id, std::uint64_t issue_id,
                            const std::vector<model::ProjectBoardColumnFilterType>& pairs) {
  ProjectBoardColumn column;
  if (dao::GetProjectBoardColumnDao().Get(column_id, column) || column.ID == 0 || column.ProjectID != project_id)
    return Error::Key("ParamError");
  Issue issue;
  // The negative check comes first because the cast would turn a negative project id into a huge
  // unsigned one.
  if (dao::GetIssueDao().Get(issue_id, issue) || issue.ID == 0 || issue.ProjectId < 0 ||
      static_cast<std::uint64_t>(issue.ProjectId) != project_id)
    return Error::Key("ParamError");

  const auto& movable = BoardMovableFields();
  IssueChangeMap map;
  for (const auto& pair : pairs) {
    // Names that are no issue field are skipped, whereas an issue field that is not movable
    // refuses the move. A field given twice keeps its last value.
    if (!IsIssueField(pair.Field)) continue;
    if (std::find(movable.begin(), movable.end(), pair.Field) == movable.end())
      return Error::Key("ParamError");
    auto value = MoveValue(pair.Field, pair.Value);
    if (!value) return Error::Key("ParamError");
    map[pair.Field] = std::move(*value);
  }
  // Without a usable pair there is nothing to write, and the move counts as done.
  if (map.empty()) return {};
  // as_string() holds here because MoveValue returns status_key as a JSON string.
  if (auto it = map.find("status_key"); it != map.end() && StrictFlowRefuses(issue, it->second.as_string().c_str()))
    return Error::Key("StrictStatusFlowEnabledNotAllowed");
  Issue before;
  return IssueUpdate(caller.user_id, issue.ID, map, before);
}

}  // namespace morvane::service
