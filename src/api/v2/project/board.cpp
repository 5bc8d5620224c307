// boardApi and columnApi. Every board, column and issue a request names is
// loaded through the kit, so it lies in the project whose rights the request
// passed with; a column belongs to the board it was made on, and a column
// named beside another one must be of the same board.

#include "api/v2/project/board.hpp"

#include <string>
#include <utility>

#include "records/request/planning.hpp"
#include "records/response/project.hpp"
#include "service/planning/kanban.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {

using Issues = std::vector<response::IssueInfo>;

// A path number as some routes read it: 0 for none or no number.
std::uint64_t PathNumber(const web::Context& c, std::string_view name) { return ParseId(c.Param(name)); }

// The server-error answer with the failure's text, or the translation of its key.
Answer ServerFailure(const utils::Error& err, std::source_location where = std::source_location::current()) {
  if (!err.key().empty()) return utils::Error::Key("ServerErrorWithMsg").WithParamKey("msg", "", err.key());
  return Failed(err, Cause::kInMessage, where);
}

// The posted "name" of a change, "" when there is none.
std::string ChangedName(const boost::json::object& changes) {
  const boost::json::value* name = changes.if_contains("name");
  return name ? utils::Interface2Str(*name) : std::string();
}

// ---------------------------------------------------------------- boards

Answer GetBoards(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  std::vector<model::ProjectBoard> boards;
  if (utils::Error err = service::GetBoards(*project, boards)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(boards));
}

Answer GetBoard(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  // A board that is not there (or not the project's) is answered empty.
  auto board = Load<model::ProjectBoard>(c, *id, OkWith(model::ProjectBoard{}));
  if (!board) return board.answer();
  return OkWith(std::move(*board));
}

Answer BoardNameExist(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWith(service::BoardNameTaken(*project, name));
}

Answer AddBoard(web::Context& c) {
  auto in = Bind<model::ProjectBoardAdd>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  if (in->ProjectID != *project) return Refusal("AuthInvalid");
  if (service::BoardNameTaken(*project, in->Name)) return Refusal("NameExist");

  // The flags take 2 ("no") when not given.
  auto flag = [](std::uint64_t value) -> std::uint64_t { return value == 0 ? 2 : value; };
  model::ProjectBoard board;
  board.ProjectID = *project;
  board.Name = in->Name;
  board.Scope = in->Scope;
  board.IsFilterBacklog = flag(in->IsFilterBacklog);
  board.IsFilterClosed = flag(in->IsFilterClosed);
  board.IsDefault = 2;
  board.IsSystem = 2;
  board.RangeType = in->RangeType;
  board.RangeData = in->RangeData;
  board.Description = in->Description;
  if (utils::Error err = service::AddBoard(board)) return Failed(err, Cause::kInMessage);
  return OkWith(std::move(board));
}

Answer UpdateBoard(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectBoardUpdate>(c);
  if (!changes) return changes.answer();
  auto board = Load<model::ProjectBoard>(c, *id, ServerErrorWithMsg("record not found"));
  if (!board) return board.answer();
  if (const std::string name = ChangedName(*changes); !name.empty() && service::BoardNameTaken(*project, name, board->ID))
    return Refusal("NameExist");
  if (changes->empty()) return OkWithValue(boost::json::object());

  const boost::json::value* is_default = changes->if_contains("is_default");
  const bool make_default = is_default != nullptr && utils::Interface2Str(*is_default) == "1";
  if (utils::Error err = service::UpdateBoard(*board, *changes, make_default)) return ServerFailure(err);
  return OkWithValue(std::move(*changes));
}

Answer DeleteBoard(web::Context& c) {
  // An id of 0 or no number is looked up, and so not found.
  auto board = Load<model::ProjectBoard>(c, PathNumber(c, "id"));
  if (!board) return board.answer();
  // The columns go with the board.
  if (utils::Error err = service::DeleteBoard(*board)) return Failed(err, Cause::kHidden);
  return PlainOk();
}

Answer GetBoardIssues(web::Context& c) {
  auto board = Load<model::ProjectBoard>(c, PathNumber(c, "board_id"), ParamError());
  if (!board) return board.answer();
  response::BoardColumnsIssues out;
  static_cast<model::ProjectBoard&>(out) = *board;
  out.Columns.emplace();
  std::vector<model::ProjectBoardColumn> columns;
  if (utils::Error err = service::GetBoardColumns(board->ID, columns)) return Failed(err, Cause::kHidden);
  service::BoardLogic logic = service::GetBoardLogic(CallerOf(c));
  for (auto& column : columns) {
    response::BoardColumns entry;
    static_cast<model::ProjectBoardColumn&>(entry) = std::move(column);
    Issues issues;
    // A column whose issues cannot be read shows none.
    if (logic.GetColumnIssues(*board, entry, issues)) issues.clear();
    entry.Issues = std::move(issues);
    out.Columns->push_back(std::move(entry));
  }
  return OkWith(std::move(out));
}

// ---------------------------------------------------------------- columns

Answer GetColumns(web::Context& c) {
  Result<std::uint64_t> board_id = PathId(c, "board_id");
  if (!board_id) return board_id.answer();
  // A board that is not there (or not the project's) has no columns.
  auto board = Load<model::ProjectBoard>(c, *board_id, OkWith(std::vector<model::ProjectBoardColumn>{}));
  if (!board) return board.answer();
  std::vector<model::ProjectBoardColumn> columns;
  if (utils::Error err = service::GetBoardColumns(board->ID, columns)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(columns));
}

Answer GetColumnIssues(web::Context& c) {
  auto column = Load<model::ProjectBoardColumn>(c, PathId(c));
  if (!column) return column.answer();
  auto board = Load<model::ProjectBoard>(c, column->BoardID);
  if (!board) return board.answer();
  Issues issues;
  if (utils::Error err = service::GetBoardLogic(CallerOf(c)).GetColumnIssues(*board, *column, issues)) return err;
  return OkWith(std::move(issues));
}

Answer GetColumn(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  auto column = Load<model::ProjectBoardColumn>(c, *id, OkWith(model::ProjectBoardColumn{}));
  if (!column) return column.answer();
  return OkWith(std::move(*column));
}

Answer AddColumn(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectBoardColumnAdd>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  // The board is the body's; the path's is not read.
  auto board = Load<model::ProjectBoard>(c, in->BoardID);
  if (!board) return board.answer();
  // A column is placed only beside another column of the same board.
  if (in->OnColumnId != 0) {
    auto beside = Load<model::ProjectBoardColumn>(c, in->OnColumnId, ParamError("on_column_id"));
    if (!beside) return beside.answer();
    if (beside->BoardID != board->ID) return ParamError("on_column_id");
  }
  model::ProjectBoardColumn column;
  if (utils::Error err = service::GetBoardLogic(CallerOf(c))
                             .AddColumn(*project, in->Name, board->ID, in->Filter, in->OrderBy, in->Sort,
                                        in->OnColumnId, in->Direction, column))
    return err.key() == "ParamError" ? Answer(err) : ServerFailure(err);
  return OkWith(std::move(column));
}

Answer MoveIssue(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto in = Bind<model::ProjectBoardColumnIssueMove>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  const auto& pairs = in->Params ? *in->Params : std::vector<model::ProjectBoardColumnFilterType>{};
  if (pairs.size() > kMaxListEntries) return ParamError("more than " + std::to_string(kMaxListEntries) + " entries");
  // A column or issue that is not the project's is answered as the move's own
  // refusal of one that is not there.
  const Answer missing = ServerFailure(utils::Error::Key("ParamError"));
  auto issue = Load<model::Issue>(c, in->IssueID, missing);
  if (!issue) return issue.answer();
  auto column = Load<model::ProjectBoardColumn>(c, in->ColumnID, missing);
  if (!column) return column.answer();
  if (utils::Error err = service::GetBoardLogic(CallerOf(c)).MoveIssue(*project, column->ID, issue->ID, pairs))
    return ServerFailure(err);
  return Ok();
}

Answer UpdateColumn(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::ProjectBoardColumnUpdate>(c);
  if (!changes) return changes.answer();
  auto column = Load<model::ProjectBoardColumn>(c, *id, ServerErrorWithMsg("record not found"));
  if (!column) return column.answer();
  if (const std::string name = ChangedName(*changes);
      !name.empty() && service::ColumnNameTaken(column->BoardID, name, column->ID))
    return Refusal("NameExist");
  if (changes->empty()) return OkWithValue(boost::json::object());
  if (utils::Error err = service::GetBoardLogic(CallerOf(c)).UpdateColumn(*project, column->ID, *changes))
    return ServerFailure(err);
  return OkWithValue(std::move(*changes));
}

Answer DeleteColumn(web::Context& c) {
  auto column = Load<model::ProjectBoardColumn>(c, PathNumber(c, "id"));
  if (!column) return column.answer();
  if (utils::Error err = service::DeleteColumn(*column)) return Failed(err, Cause::kHidden);
  return PlainOk();
}

Answer PutColumnWeight(web::Context& c) {
  // A board that is not the project's has no columns to order.
  auto board = Load<model::ProjectBoard>(c, PathId(c, "board_id"), ParamError());
  if (!board) return board.answer();
  Result<Ids> ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  if (utils::Error err = service::ReorderColumns(*board, *ids)) {
    return Failed(err, Cause::kInMessage);
  }
  return Ok();
}

}  // namespace

std::vector<NamedHandler> BoardHandlers() {
  return {
      {"boardApi.Gets", GetBoards},
      {"boardApi.Add", AddBoard},
      {"boardApi.Get", GetBoard},
      {"boardApi.NameExist", BoardNameExist},
      {"boardApi.Update", UpdateBoard},
      {"boardApi.Delete", DeleteBoard},
      {"boardApi.GetBoardIssues", GetBoardIssues},
      {"columnApi.Gets", GetColumns},
      {"columnApi.GetIssues", GetColumnIssues},
      {"columnApi.Move", MoveIssue},
      {"columnApi.Add", AddColumn},
      {"columnApi.Get", GetColumn},
      {"columnApi.Update", UpdateColumn},
      {"columnApi.Delete", DeleteColumn},
      {"columnApi.PutWeight", PutColumnWeight},
  };
}

}  // namespace morvane::api
