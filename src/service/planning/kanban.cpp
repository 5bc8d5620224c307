#include "service/planning/kanban.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "dao/issue.hpp"
#include "dao/project_dao.hpp"
#include "dao/project_job_dao.hpp"
#include "global/database.hpp"
#include "service/issue/issue_condition.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_query.hpp"
#include "service/issue/issue_update.hpp"
#include "service/project/status_flow.hpp"
#include "utils/convert.hpp"
#include "utils/request.hpp"
#include "utils/translate.hpp"

namespace morvane::service {
namespace {

using model::Issue;
using model::ProjectBoardColumn;

std::optional<std::int64_t> ReadInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// The value of a card move as the issue update takes it: a number for the id
// columns, a list of ids for the labels ("[1,2]" or "1,2"), else the text.
std::optional<boost::json::value> MoveValue(const std::string& field, const std::string& text) {
  if (field == "label_id_arr") {
    std::string inner = text;
    if (!inner.empty() && inner.front() == '[') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == ']') inner.pop_back();
    boost::json::array ids;
    if (inner.find_first_not_of(' ') != std::string::npos)
      for (const auto& part : utils::Split(inner, ",")) {
        auto n = ReadInteger(part);
        if (!n) return std::nullopt;
        ids.emplace_back(*n);
      }
    return boost::json::value(std::move(ids));
  }
  if (field == "assignee_id" || field == "sprint_id" || field == "module_id") {
    auto n = ReadInteger(text);
    if (!n) return std::nullopt;
    return boost::json::value(*n);
  }
  return boost::json::value(boost::json::string(text));
}

bool StrictFlowRefuses(const Issue& issue, const std::string& status) {
  if (status == issue.StatusKey) return false;
  model::ProjectOption options;
  const auto project_id = static_cast<std::uint64_t>(issue.ProjectId);
  if (dao::GetProjectOptionDao().GetByProjectID(project_id, options) || options.IsStrictStatusFlow != 1) return false;
  const auto allowed = GetProjectIssueTypeStatus(project_id, issue.TypeKey, issue.StatusKey);
  return std::none_of(allowed.begin(), allowed.end(), [&](const auto& s) { return s.Key == status; });
}

}  // namespace

const std::vector<std::string>& BoardMovableFields() {
  static const std::vector<std::string> fields = {"status_key", "assignee_id", "priority_key", "type_key",
                                                  "sprint_id",  "module_id",   "label_id_arr"};
  return fields;
}

BoardLogic::BoardLogic(Caller who) : CurrentUserId(who.user_id), Who(std::move(who)) {}

BoardLogic GetBoardLogic(Caller who) { return BoardLogic(std::move(who)); }

Error BoardLogic::GetColumnIssues(std::uint64_t project_id, std::uint64_t column_id,
                                  std::vector<response::IssueInfo>& out) {
  out.clear();
  if (column_id == 0) return Error::Key("ParamError");
  ProjectBoardColumn column;
  if (orm::Error e = dao::GetProjectBoardColumnDao().Get(column_id, column)) return e;
  if (column.ProjectID != project_id) return Error::Key("DataNotFound");
  model::ProjectBoard board;
  if (orm::Error e = dao::GetProjectBoardDao().Get(column.BoardID, board)) return e;

  orm::From<Issue> q(*GlobalDB);
  q.Where("project_id = ?", column.ProjectID);
  if (board.RangeType == "sprints") {
    q.Where("sprint_id = ?", board.RangeData);
  } else if (board.RangeType == "modules" || board.RangeType == "issue_types") {
    std::vector<std::string> items = utils::Split(board.RangeData, ",");
    q.Where(std::string(board.RangeType == "modules" ? "module_id" : "type_key") + " IN (?)", orm::In(items));
  }

  // The column's conditions; a column without any shows the whole range.
  if (column.Filter.find_first_not_of(" \t\r\n") != std::string::npos) {
    orm::Cond cond;
    if (Error e = IssueConditionCond(column.Filter, CurrentUserId, cond)) return e;
    q.Where(cond);
  }
  std::string order_by = column.OrderBy;
  if (IsIssueField(order_by) && (column.Sort == "asc" || column.Sort == "desc")) q.OrderBy(order_by, column.Sort);

  std::vector<Issue> issues;
  if (orm::Error e = q.Find(issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  out = FormatIssues(Who, issues);
  return {};
}

Error BoardLogic::AddColumn(std::uint64_t project_id, const std::string& name, std::uint64_t board_id,
                            const std::string& filter, const std::string& order_by, const std::string& sort,
                            std::uint64_t on_column_id, const std::string& direction, ProjectBoardColumn& out) {
  out = ProjectBoardColumn{};
  model::ProjectBoard board;
  if (dao::GetProjectBoardDao().Get(board_id, board) || board.ProjectID != project_id)
    return Error::Key("DataNotFound");
  std::vector<ProjectBoardColumn> columns;
  if (orm::Error e = dao::GetProjectBoardColumnDao().GetsByBoardId(board_id, columns)) return e;
  ProjectBoardColumn same_name;
  if (!dao::GetProjectBoardColumnDao().GetByBoardAndName(board_id, name, same_name) && same_name.ID)
    return Error::Key("NameExist");

  ProjectBoardColumn column;
  column.ProjectID = project_id;
  column.BoardID = board_id;
  column.Name = name;
  column.Filter = filter;
  column.OrderBy = order_by;
  column.Sort = sort;
  column.CreateById = CurrentUserId;
  if (orm::Error e = dao::GetProjectBoardColumnDao().Insert(column)) return e;
  out = column;

  auto reference = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.ID == on_column_id; });
  if (on_column_id == 0 || direction.empty() || reference == columns.end()) return {};
  if (direction != "left") ++reference;
  columns.insert(reference, column);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (orm::Error e = dao::GetProjectBoardColumnDao().UpdateByMap(columns[i].ID,
                                                                   {{"order_weight", std::uint64_t{10000 - i}}}))
      return e;
  return {};
}

Error BoardLogic::UpdateColumn(std::uint64_t project_id, std::uint64_t column_id, const orm::Map& values) {
  for (const auto& [key, value] : values)
    if (key != "name" && key != "filter" && key != "order_by" && key != "sort")
      return Error::Key("ParamError");
  ProjectBoardColumn column;
  if (orm::Error e = dao::GetProjectBoardColumnDao().Get(column_id, column)) return e;
  if (column.ProjectID != project_id) return Error::Key("AuthInvalid");
  return dao::GetProjectBoardColumnDao().UpdateByMap(column.ID, values);
}

Error BoardLogic::MoveIssue(std::uint64_t project_id, std::uint64_t column_id, std::uint64_t issue_id,
                            const std::vector<model::ProjectBoardColumnFilterType>& pairs) {
  ProjectBoardColumn column;
  if (dao::GetProjectBoardColumnDao().Get(column_id, column) || column.ID == 0 || column.ProjectID != project_id)
    return Error::Key("ParamError");
  Issue issue;
  if (dao::GetIssueDao().Get(issue_id, issue) || issue.ID == 0 || issue.ProjectId < 0 ||
      static_cast<std::uint64_t>(issue.ProjectId) != project_id)
    return Error::Key("ParamError");

  const auto& movable = BoardMovableFields();
  IssueChangeMap map;
  for (const auto& pair : pairs) {
    if (!IsIssueField(pair.Field)) continue;
    if (std::find(movable.begin(), movable.end(), pair.Field) == movable.end())
      return Error::Key("ParamError");
    auto value = MoveValue(pair.Field, pair.Value);
    if (!value) return Error::Key("ParamError");
    map[pair.Field] = std::move(*value);
  }
  if (map.empty()) return {};
  if (auto it = map.find("status_key"); it != map.end() && StrictFlowRefuses(issue, it->second.as_string().c_str()))
    return Error::Key("StrictStatusFlowEnabledNotAllowed");
  Issue before;
  return IssueUpdate(CurrentUserId, issue.ID, map, before);
}

}  // namespace morvane::service
