// The labels, label categories, modules, milestones, versions and roles of
// projects in the route table test of foreign records: rows of another
// project named through a path of the own project, a category naming a label
// and a version naming an attachment of another project.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// Prepares the rows and requests by which each kind is tried across projects. AddDictRows inserts
// one row of each kind and stores its id under a name, and the requests use those names in braces.
// It runs once per project: the prefix own_ marks the own rows, and bare names such as {label}
// stand for the foreign ones. The names here and in the requests must therefore stay in step.
void AddDictRows(ForeignRecords& f, std::uint64_t project, const std::string& prefix) {
  const std::string p = std::to_string(project);
  f.Sql("INSERT INTO project_label (project_id, name, color, order_weight) VALUES (" + p + ", '" + prefix + "l', '', 1)");
  // LastId follows directly on the insert into the same table, and the later pairs keep this
  // order, so each name is bound to the row just made.
  f.Name(prefix + "label", f.LastId("project_label"));
  f.Sql("INSERT INTO project_category_label (project_id, name, label_id_arr, color, description, order_weight) "
        "VALUES (" + p + ", '" + prefix + "c', '[]', '', '', 1)");
  f.Name(prefix + "category", f.LastId("project_category_label"));
  f.Sql("INSERT INTO project_module (project_id, name, status, order_weight) VALUES (" + p + ", '" + prefix + "m', 0, 1)");
  f.Name(prefix + "module", f.LastId("project_module"));
  f.Sql("INSERT INTO project_milestone (project_id, name, status, create_by, order_weight) VALUES (" + p + ", '" +
        prefix + "ms', 0, 0, 1)");
  f.Name(prefix + "milestone", f.LastId("project_milestone"));
  f.Sql("INSERT INTO project_version (project_id, name, order_weight) VALUES (" + p + ", '" + prefix + "v', 1)");
  f.Name(prefix + "version", f.LastId("project_version"));
  // The prefix goes into the uuid too, giving own_u and u for the two projects.
  f.Sql("INSERT INTO main_file_attachment (module, uuid, project_id, tmp_issue_id, origin_name, file_ext) VALUES "
        "('version', '" + prefix + "u', " + p + ", '', 'f', 'txt')");
  f.Name(prefix + "attachment", f.LastId("main_file_attachment"));
  f.Sql("INSERT INTO project_role (project_id, name, is_system, order_weight) VALUES (" + p + ", '" + prefix +
        "r', 0, 1)");
  f.Name(prefix + "role", f.LastId("project_role"));
}

std::vector<ForeignRow> ProjectDictAccessRows() {
  std::vector<ForeignRow> rows;
  for (const std::string kind : {"label", "category", "module", "milestone", "version", "role"}) {
    // Category has an irregular plural; the other kinds just take an s, so label gives
    // /api/v2/project/labels.
    const std::string path = "/api/v2/project/" + std::string(kind == "category" ? "categories" : kind + "s");
    // The path names the own project but the id of a foreign row, as in labels/{own}/{label}, so
    // the project alone gives no reason to refuse.
    rows.push_back({"GET", path + "/{own}/{" + kind + "}", ""});
    rows.push_back({"PATCH", path + "/{own}/{" + kind + "}", R"({"name":"taken"})"});
    rows.push_back({"DELETE", path + "/{own}/{" + kind + "}", ""});
  }
  // An own label stands before the foreign one, so the case covers a list that is only partly
  // foreign.
  rows.push_back({"PUT", "/api/v2/project/labels/weight/{own}", R"({"id_arr":[{own_label},{label}]})"});
  // The categories' reorder route works on labels, which is why a label is named here and not a
  // category.
  rows.push_back({"PUT", "/api/v2/project/categories/weight/{own}", R"({"id_arr":[{label}]})"});
  rows.push_back({"PUT", "/api/v2/project/modules/weight/{own}", R"({"id_arr":[{module}]})"});
  rows.push_back({"PUT", "/api/v2/project/milestones/weight/{own}", R"({"id_arr":[{milestone}]})"});
  rows.push_back({"PUT", "/api/v2/project/versions/weight/{own}", R"({"id_arr":[{version}]})"});
  rows.push_back({"PUT", "/api/v2/project/roles/weight/{own}", R"({"id_arr":[{own_role},{role}]})"});
  rows.push_back({"POST", "/api/v2/project/roles/members/{own}/{role}", R"({"user_id_arr":[1]})"});
  rows.push_back({"DELETE", "/api/v2/project/roles/members/{own}/{role}", R"({"user_id_arr":[1]})"});
  rows.push_back({"POST", "/api/v2/project/versions/{own}",
                  R"({"name":"taken","project_id":{own},"attachment_id_arr":[{attachment}]})"});
  // The changed version is an own one and only the attachment in the body is foreign. Cases like
  // this are why own rows are inserted as well.
  rows.push_back({"PATCH", "/api/v2/project/versions/{own}/{own_version}", R"({"attachment_id_arr":[{attachment}]})"});
  rows.push_back({"POST", "/api/v2/project/categories/{own}",
                  R"({"name":"taken","project_id":{own},"label_id_arr":[{own_label},{label}]})"});
  rows.push_back({"PATCH", "/api/v2/project/categories/{own}/{own_category}", R"({"label_id_arr":[{label}]})"});
  return rows;
}

// The initialiser runs before main, and its effect is the registration itself; the constant only
// gives the call a place to stand.
const bool kProjectDictAccessRows = RegisterForeign(
    "projectLabelApi, projectCategoryLabelApi, projectModuleApi, projectMilestoneApi, versionApi and projectRoleApi",
    [](ForeignRecords& f) {
      // The prefixes must differ, or the second call would store its ids under the names of the
      // first.
      AddDictRows(f, f.Own(), "own_");
      AddDictRows(f, f.Other(), "");
    },
    ProjectDictAccessRows());

}  // namespace
}  // namespace morvane::test
