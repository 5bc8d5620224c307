// The dictionaries projects define for themselves in the route table test of
// foreign records: a dictionary of another project, with a column and an
// entry, named through a path of the own project.

#include <string>

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

// Registers a set-up step and twelve requests that reach for another project's dictionary through
// a path of the own project. The set-up writes straight to the database and files the ids under
// the names "dict" and "entry", which the requests use in braces. Its steps depend on each other:
// the dictionary row comes first because its id names the table, and the table must exist before
// the entry can be stored.
const bool kCustomDictAccessRows = RegisterForeign(
    "customDictSchemeApi and customDictDataApi",
    [](ForeignRecords& f) {
      // The column name table is a reserved word in SQL and needs the backticks.
      f.Sql("INSERT INTO project_custom_dict_scheme (project_id, name, `table`, order_weight) VALUES (" +
            std::to_string(f.Other()) + ", 'theirs', '', 0)");
      const std::string id = std::to_string(f.LastId("project_custom_dict_scheme"));
      f.Name("dict", std::stoull(id));
      // No route creates this table, so the statement must itself list the fixed columns that a
      // dictionary has, plus field_int_1, which the column requests change and drop.
      f.Sql("CREATE TABLE project_custom_dict_" + id +
            " (id int(10) unsigned NOT NULL AUTO_INCREMENT, project_id int(11) unsigned DEFAULT 0 NOT NULL, "
            "name varchar(32) NOT NULL, name_css varchar(256) DEFAULT NULL, create_by int(10) unsigned DEFAULT 0 "
            "NOT NULL, created_at bigint(20) DEFAULT NULL, updated_at bigint(20) DEFAULT NULL, order_weight "
            "int(10) unsigned DEFAULT 0 NOT NULL, field_int_1 int(11) NULL, PRIMARY KEY (id))");
      f.Sql("INSERT INTO project_custom_dict_" + id + " (project_id, name, field_int_1) VALUES (" +
            std::to_string(f.Other()) + ", 'entry', 5)");
      f.Name("entry", f.LastId("project_custom_dict_" + id));
      // Gives field_int_1 the attribute row that a column added through the route would have.
      f.Sql("INSERT INTO project_custom_dict_attribute (table_id, field, title) VALUES (" + id + ", 'field_int_1', 'n')");
    },
    {
        {"GET", "/api/v2/project/custom_dict_schemes/{own}/{dict}", ""},
        {"PATCH", "/api/v2/project/custom_dict_schemes/{own}/{dict}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/custom_dict_schemes/{own}/{dict}", ""},
        {"POST", "/api/v2/project/custom_dict_column/{own}/{dict}", R"({"title":"t","field_type":"number"})"},
        {"PATCH", "/api/v2/project/custom_dict_column/{own}/{dict}/1",
         R"({"field":"field_int_1","field_type":"text","title":"taken"})"},
        {"DELETE", "/api/v2/project/custom_dict_column/{own}/{dict}", R"({"field":"field_int_1"})"},
        {"GET", "/api/v2/project/custom_dict_data/{own}/{dict}", ""},
        {"POST", "/api/v2/project/custom_dict_data/{own}/{dict}", R"({"name":"taken"})"},
        {"GET", "/api/v2/project/custom_dict_data/{own}/{dict}/{entry}", ""},
        {"PATCH", "/api/v2/project/custom_dict_data/{own}/{dict}/{entry}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/custom_dict_data/{own}/{dict}/{entry}", ""},
        {"PUT", "/api/v2/project/custom_dict_data/weight/{own}/{dict}", R"({"id_arr":[{entry}]})"},
    });

}  // namespace
}  // namespace morvane::test
