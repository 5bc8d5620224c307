// The planning routes in the route table test of foreign records: sprints,
// boards and columns of another project, the columns reached through a board
// of another project, and the issues and groups that the Gantt routes name.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// Stores matching rows in two projects and registers requests that mix them: each request gives
// {own} as its project and at least one id of the other project. AddPlanningRows fills one project
// with a sprint, a board and a column and names their ids with a prefix, own_ for the project of
// {own} and none for the other. The setup lambdas create the names and the request tables use them
// in braces, so a name changed in one place must change in the other. S turns ids into text for
// the SQL strings.
std::string S(std::uint64_t id) { return std::to_string(id); }

// A sprint, a board and a column of the project, stored straight.
void AddPlanningRows(ForeignRecords& f, std::uint64_t project, const std::string& prefix) {
  const std::string p = S(project);
  // The prefix goes into the stored name as well as the reference name: with own_ the row is
  // called own_sprint and its id is used as {own_sprint}, with an empty prefix both are plain
  // sprint.
  f.Sql("INSERT INTO project_sprint (project_id, name, is_running, status, order_weight, target, inspect, review, "
        "create_by) VALUES (" + p + ", '" + prefix + "sprint', 0, 0, 0, '', '', '', 0)");
  // LastId gets only the table name, so it has to be called before another sprint is stored, or
  // the name could point to the wrong row.
  f.Name(prefix + "sprint", f.LastId("project_sprint"));
  f.Sql("INSERT INTO project_board (name, project_id, scope, create_by, status, is_filter_backlog, is_filter_closed, "
        "order_weight, range_data) VALUES ('" + prefix + "board', " + p + ", 0, 0, 0, 2, 2, 0, '')");
  // The board must be named before the column is stored, because the insert below looks up the
  // board's id by this name.
  f.Name(prefix + "board", f.LastId("project_board"));
  // The column carries the project id and the id of the board just made in that project, so the
  // two agree and {column} is foreign by its project and by its board.
  f.Sql("INSERT INTO project_board_column (name, project_id, board_id) VALUES ('" + prefix + "column', " + p + ", " +
        S(f.Named(prefix + "board")) + ")");
  f.Name(prefix + "column", f.LastId("project_board_column"));
}

// The constant is there for its initializer: the call registers the setup and the table during
// static initialization, so no test in this file has to name them.
const bool kPlanningAccessRows = RegisterForeign(
    "sprintApi, scrumApi, boardApi and columnApi",
    [](ForeignRecords& f) {
      // An issue of the own project serves the rows where only the sprint, the column or the
      // neighbour is foreign, as in sprints/issues/{own}/{sprint}/{own_planned}; a refusal there
      // cannot be due to the issue.
      f.Name("own_planned", f.AddIssue(f.Own()));
      // The foreign issue serves the reverse case, as in
      // sprints/issues/{own}/{own_sprint}/{planned}, where the sprint is the project's own.
      f.Name("planned", f.AddIssue(f.Other()));
      AddPlanningRows(f, f.Own(), "own_");
      AddPlanningRows(f, f.Other(), "");
    },
    {
        {"GET", "/api/v2/project/sprints/{own}/{sprint}", ""},
        {"PATCH", "/api/v2/project/sprints/{own}/{sprint}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/sprints/{own}/{sprint}", ""},
        {"PUT", "/api/v2/project/sprints/weight/{own}", R"({"id_arr":[{own_sprint},{sprint}]})"},
        {"POST", "/api/v2/project/backlog/issues/{own}/{planned}", ""},
        {"PATCH", "/api/v2/project/backlog/issues/{own}/1", R"({"project_id":{own},"id":{planned}})"},
        {"PATCH", "/api/v2/project/backlog/issues/{own}/1",
         R"({"project_id":{own},"id":{own_planned},"prev_id":{planned},"next_id":0})"},
        {"POST", "/api/v2/project/closed/issues/{own}/{planned}", ""},
        {"PATCH", "/api/v2/project/closed/issues/{own}/1", R"({"project_id":{own},"id":{planned}})"},
        {"GET", "/api/v2/project/sprints/issues/{own}/{sprint}", ""},
        {"POST", "/api/v2/project/sprints/issues/{own}/{sprint}/{own_planned}", ""},
        {"POST", "/api/v2/project/sprints/issues/{own}/{own_sprint}/{planned}", ""},
        {"PATCH", "/api/v2/project/sprint/issues/order/weight",
         R"({"project_id":{own},"sprint_id":{sprint},"id":{own_planned}})"},
        {"PATCH", "/api/v2/project/sprint/issues/order/weight",
         R"({"project_id":{own},"sprint_id":{own_sprint},"id":{planned}})"},
        {"GET", "/api/v2/board/{board}?project_id={own}", ""},
        {"PATCH", "/api/v2/board/{board}?project_id={own}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/board/{board}?project_id={own}", ""},
        {"GET", "/api/v2/board/columns/issues/{board}?project_id={own}", ""},
        {"GET", "/api/v2/board/columns/{board}?project_id={own}", ""},
        {"GET", "/api/v2/column/issues/{column}?project_id={own}", ""},
        {"POST", "/api/v2/column/move/issue?project_id={own}",
         R"({"column_id":{column},"issue_id":{own_planned},"params":[{"field":"status_key","value":"done"}]})"},
        {"POST", "/api/v2/column/move/issue?project_id={own}",
         R"({"column_id":{own_column},"issue_id":{planned},"params":[{"field":"status_key","value":"done"}]})"},
        {"POST", "/api/v2/column/{own_board}?project_id={own}",
         R"({"name":"n","board_id":{board},"filter":"[]","order_by":"id","sort":"asc"})"},
        {"POST", "/api/v2/column/{own_board}?project_id={own}",
         R"({"name":"n","board_id":{own_board},"filter":"[]","order_by":"id","sort":"asc",)"
         R"("on_column_id":{column},"direction":"left"})"},
        {"GET", "/api/v2/column/{column}?project_id={own}", ""},
        {"PATCH", "/api/v2/column/{column}?project_id={own}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/column/{column}?project_id={own}", ""},
        {"PUT", "/api/v2/column/weight/{board}?project_id={own}", R"({"id_arr":[{column}]})"},
        {"PUT", "/api/v2/column/weight/{own_board}?project_id={own}", R"({"id_arr":[{own_column},{column}]})"},
    });

// This setup names only own_row and row. The {sprint} in the move/down row is a name that the
// planning setup above gives, so that row depends on both registrations.
const bool kGanttAccessRows = RegisterForeign(
    "ganttApi",
    [](ForeignRecords& f) {
      // The row that is moved or linked in requests where the foreign id sits in another field,
      // such as target_above_id, or inside a list such as depend_id_arr.
      f.Name("own_row", f.AddIssue(f.Own()));
      f.Name("row", f.AddIssue(f.Other()));
    },
    {
        {"POST", "/api/v2/gantt/issue/above/{row}", R"({"project_id":{own},"summary":"new","type_key":"task"})"},
        {"POST", "/api/v2/gantt/issue/under/{row}/0", R"({"project_id":{own},"summary":"new","type_key":"task"})"},
        {"POST", "/api/v2/gantt/issue/under/{own_row}/{row}",
         R"({"project_id":{own},"summary":"new","type_key":"task"})"},
        {"PATCH", "/api/v2/gantt/move/to", R"({"project_id":{own},"id":{row}})"},
        {"PATCH", "/api/v2/gantt/move/up", R"({"project_id":{own},"id":{own_row},"target_above_id":{row}})"},
        {"PATCH", "/api/v2/gantt/move/down", R"({"project_id":{own},"id":{own_row},"target_group_id":{sprint}})"},
        {"PATCH", "/api/v2/gantt/move/left", R"({"project_id":{own},"prev_id":{own_row},"id":{row}})"},
        {"PATCH", "/api/v2/gantt/move/left",
         R"({"project_id":{own},"prev_id":{own_row},"id":{own_row},"under_same_level_id_arr":[{row}]})"},
        {"PATCH", "/api/v2/gantt/move/right",
         R"({"project_id":{own},"prev_id":{own_row},"id":{own_row},"above_same_level_id_arr":[{row}]})"},
        {"PUT", "/api/v2/gantt/issue/depends", R"({"project_id":{own},"id":{row},"depend_id_arr":[]})"},
        {"PUT", "/api/v2/gantt/issue/depends", R"({"project_id":{own},"id":{own_row},"depend_id_arr":[{row}]})"},
        {"DELETE", "/api/v2/gantt/remove/depends/{row}?project_id={own}", ""},
    });

}  // namespace
}  // namespace morvane::test
