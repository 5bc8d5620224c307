// The rows of a project's issue form layouts and status flow in the route
// table test of foreign records: the tabs, fields and issues of another
// project named through the own project's routes.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kProjectFormAccessRows = RegisterForeign(
    "projectIssueLayoutApi",
    [](ForeignRecords& f) {
      const std::string other = std::to_string(f.Other());
      f.Sql("INSERT INTO project_issue_form_tab (name, project_id, issue_type_key, form_type, order_weight) VALUES "
            "('t', " + other + ", 'task', 'create', 0)");
      f.Name("form_tab", f.LastId("project_issue_form_tab"));
      f.Sql("INSERT INTO project_issue_form_layout (project_id, issue_type_key, form_type, tab_id, field_id, required, "
            "order_weight) VALUES (" + other + ", 'task', 'create', 0, 1, 0, 0)");
      f.Name("form_field", f.LastId("project_issue_form_layout"));
      f.Name("form_issue", f.AddIssue(f.Other()));
    },
    {
        {"GET", "/api/v2/project/issue/form/tabs/{own}/task/edit?issue_id={form_issue}", ""},
        {"PATCH", "/api/v2/project/issue/form/tab/{own}/{form_tab}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/issue/form/tab/{own}/{form_tab}", ""},
        {"POST", "/api/v2/project/issue/form/tab/field/{own}",
         R"({"field_id":2,"issue_type_key":"task","form_type":"create","tab_id":{form_tab}})"},
        {"DELETE", "/api/v2/project/issue/form/tab/field/{own}/{form_field}", ""},
        {"PUT", "/api/v2/project/issue/form/tabs/order/weight/{own}", R"({"id_arr":[{form_field}]})"},
    });

}  // namespace
}  // namespace morvane::test
