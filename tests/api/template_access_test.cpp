// The rows of project templates in the route table test of foreign records:
// templates are shared data, so the foreign records are the modules, labels,
// label categories and roles of one template named with another template.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// Adds a template with one row of each kind; the names get `prefix`.
void AddTemplateWithRows(ForeignRecords& f, const std::string& prefix) {
  f.Sql("INSERT INTO project_template (name, category_id, image_bg, order_weight, default_issue_type_key, "
        "is_display_issue_catalog, is_strict_status_flow, is_display_overdue, is_disable_user_custom_display_field, "
        "user_avatar_style, issue_workflow_id, rule_id_json, is_system, page_layout, project_view, issue_view) "
        "VALUES ('" + prefix + "template', 1, '', 0, 'task', 0, 0, 0, 0, '', 1, '', 0, 'left', 'issue', 'table')");
  const std::string tpl = std::to_string(f.LastId("project_template"));
  f.Name(prefix + "tpl", std::stoull(tpl));
  f.Sql("INSERT INTO project_tpl_module (project_tpl_id, name, order_weight) VALUES (" + tpl + ", 'm', 1)");
  f.Name(prefix + "module", f.LastId("project_tpl_module"));
  f.Sql("INSERT INTO project_tpl_label (project_tpl_id, name, color, background_color, order_weight) VALUES (" + tpl +
        ", 'l', '', '', 1)");
  f.Name(prefix + "label", f.LastId("project_tpl_label"));
  f.Sql("INSERT INTO project_tpl_category_label (project_tpl_id, name, label_id_json, font_color, description, "
        "order_weight) VALUES (" + tpl + ", 'c', '[]', '', '', 1)");
  f.Name(prefix + "category", f.LastId("project_tpl_category_label"));
  f.Sql("INSERT INTO project_tpl_role (project_tpl_id, name, is_system, order_weight) VALUES (" + tpl + ", 'r', 0, 1)");
  f.Name(prefix + "role", f.LastId("project_tpl_role"));
}

std::vector<ForeignRow> TemplateAccessRows() {
  std::vector<ForeignRow> rows;
  const std::string named = R"({"name":"taken","project_tpl_id":{own_tpl}})";
  for (const std::string kind : {"module", "label", "category", "role"}) {
    // A row of the other template changed as a row of this one.
    rows.push_back({"PATCH", "/api/v2/template/" + kind + "/{" + kind + "}", named, true});
    rows.push_back({"PATCH", "/api/v2/admin/tpl/" + kind + "/{" + kind + "}", named, true});
    // A row dragged after a row of the other template.
    rows.push_back({"PATCH", "/api/v2/admin/tpl/" + kind + "/drag/{own_" + kind + "}/{" + kind + "}", "", true});
  }
  // A category naming a label of the other template.
  const std::string labelled = R"({"name":"taken","project_tpl_id":{own_tpl},"label_id_arr":[{label}]})";
  rows.push_back({"POST", "/api/v2/template/category", labelled, true});
  rows.push_back({"POST", "/api/v2/admin/tpl/category", labelled, true});
  rows.push_back({"PATCH", "/api/v2/template/category/{own_category}", labelled, true});
  rows.push_back({"PATCH", "/api/v2/admin/tpl/category/{own_category}", labelled, true});
  return rows;
}

const bool kTemplateAccessRows = RegisterForeign(
    "projectTemplateApi and the template routes of adminApi",
    [](ForeignRecords& f) {
      AddTemplateWithRows(f, "own_");
      AddTemplateWithRows(f, "");
    },
    TemplateAccessRows());

}  // namespace
}  // namespace morvane::test
