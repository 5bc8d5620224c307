// The home page routes in the route table test of foreign records: another
// user's dashboards and widgets, the per-project options of a project the
// user cannot see, and a sprint of another project in the sprint statistic.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// Registers a block of route entries together with a setup callback that creates the records they
// aim at. The callback writes rows with SQL and files their ids under names, and the entries then
// use those names in braces in their paths and bodies. AddWidgetOf does this for a widget row of
// any given user. The registration runs while the constant kHomeAccessRows is initialised, so no
// test here calls it.
void AddWidgetOf(ForeignRecords& f, std::uint64_t user, const std::string& name) {
  f.Sql("INSERT INTO user_widget (user_id, widget_id, order_weight, panel, parameter) VALUES (" +
        std::to_string(user) + ", 1, 0, 'first', '{}')");
  // The callback adds two widgets in a row, so the id is named before the second insert puts
  // another row into the same table.
  f.Name(name, f.LastId("user_widget"));
}

const bool kHomeAccessRows = RegisterForeign(
    "userApi's home page and widgetApi",
    [](ForeignRecords& f) {
      f.Sql("INSERT INTO user_dashboard (user_id, name, layout, data, is_index) VALUES (" +
            std::to_string(f.Bob().ID) + ", 'bob', 'free', '[]', 2)");
      f.Name("dashboard", f.LastId("user_dashboard"));
      AddWidgetOf(f, f.Bob().ID, "widget");
      AddWidgetOf(f, f.Ada().ID, "own_widget");
      f.Name("project", f.Other());
      // The sprint lies in the project named {project}, yet its route puts it behind {own}, so the
      // path pairs a project with a sprint from elsewhere.
      f.Sql("INSERT INTO project_sprint (project_id, name, is_running, status, order_weight, target, inspect, review, "
            "create_by) VALUES (" + std::to_string(f.Other()) + ", 's', 1, 1, 0, '', '', '', 1)");
      f.Name("sprint", f.LastId("project_sprint"));
    },
    {
        {"GET", "/api/v2/user/dashboard/{dashboard}", ""},
        {"PATCH", "/api/v2/user/dashboard/{dashboard}", R"({"name":"taken","is_index":1})"},
        {"DELETE", "/api/v2/user/dashboard/{dashboard}", ""},
        {"GET", "/api/v2/user/widgets/{widget}", ""},
        {"PATCH", "/api/v2/user/widgets/{widget}", R"({"parameter":"taken"})"},
        {"DELETE", "/api/v2/user/widgets/{widget}", ""},
        {"PUT", "/api/v2/user/widgets", R"({"layout":"col2","first":[{own_widget},{widget}]})"},
        {"GET", "/api/v2/user/project/setting/{project}", ""},
        {"PATCH", "/api/v2/user/project/setting/{project}", R"({"is_remember_last_issue":1})"},
        {"GET", "/api/v2/user/project/display/fields/{project}", ""},
        {"GET", "/api/v2/widget/project/member/issue/weight/{project}", ""},
        {"GET", "/api/v2/widget/project/delay/issue/count/{project}", ""},
        {"GET", "/api/v2/widget/project/day/issue/statistic/{project}", ""},
        {"GET", "/api/v2/widget/sprint/day/issue/statistic/{own}/{sprint}", ""},
    });

}  // namespace
}  // namespace morvane::test
