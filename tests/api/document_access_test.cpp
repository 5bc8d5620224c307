// The document and upload routes in the route table test of foreign records: entries
// (named by uuid) and document categories of another project, named alone or
// beside one of the own project, as the entry, the target folder or a row of
// a reorder, and a project or an issue of another project that an upload would be filed under.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {
// Named apart from the other files of the folder, which may compile with
// these in one unit.
namespace document_access {

std::string S(std::uint64_t id) { return std::to_string(id); }

// An entry of the project stored straight; its uuid is "D" and its id, so
// that a row names it as "D{name}" (and a missing one as "D{missing}").
void AddEntry(ForeignRecords& f, std::uint64_t project, const std::string& name, int is_dir, bool deleted) {
  f.Sql("INSERT INTO project_file (project_id, is_root, name, file_name, uuid, dir_uuid, is_dir, create_by_id, "
        "modifier_id, path, deleted_at) VALUES (" + S(project) + ", 1, '" + name + "', '" + name + "', 'new-" + name +
        "', '', " + std::to_string(is_dir) + ", 0, 0, '', " + (deleted ? "1" : "0") + ")");
  const std::uint64_t id = f.LastId("project_file");
  f.Sql("UPDATE project_file SET uuid = 'D" + S(id) + "' WHERE id = " + S(id));
  f.Name(name, id);
}

const bool kDocumentAccessRows = RegisterForeign(
    "documentApi and ProjectDocumentCategoryApi",
    [](ForeignRecords& f) {
      AddEntry(f, f.Own(), "own_doc", 0, false);
      AddEntry(f, f.Own(), "own_dir", 1, false);
      AddEntry(f, f.Other(), "doc", 0, false);
      AddEntry(f, f.Other(), "dir", 1, false);
      AddEntry(f, f.Other(), "binned", 0, true);
      f.Sql("INSERT INTO project_file_category (project_id, `key`, name, is_system, is_display, order_weight, value, "
            "create_by_id, modifier_id) VALUES (" + S(f.Other()) + ", 'foreign-key', 'Foreign', 0, 1, 0, '[]', 0, 0)");
      f.Name("category", f.LastId("project_file_category"));
      f.Name("issue", f.AddIssue(f.Other()));
      f.Name("project", f.Other());
      f.Name("own_category", std::stoull(f.Query("SELECT MIN(id) FROM project_file_category WHERE project_id = " +
                                                 S(f.Own()))));
    },
    {
        {"GET", "/api/v2/document/project/files?project_id={own}&dir_uuid=D{dir}", ""},
        {"GET", "/api/v2/document/project/file/info?project_id={own}&uuid=D{doc}", ""},
        {"GET", "/api/v2/document/project/content?project_id={own}&uuid=D{doc}", ""},
        {"GET", "/api/v2/document/project/download?project_id={own}&uuid=D{doc}", ""},
        {"PATCH", "/api/v2/document/project/file/rename?project_id={own}", R"({"uuid":"D{doc}","name":"taken"})"},
        {"PATCH", "/api/v2/document/project/{own}", R"({"uuid":"D{doc}","content":"taken"})"},
        {"POST", "/api/v2/document/project/{own}/dir", R"({"name":"n","dir_uuid":"D{dir}"})"},
        {"POST", "/api/v2/document/project/{own}", R"({"name":"n","content":"c","dir_uuid":"D{dir}"})"},
        {"DELETE", "/api/v2/document/project/files", R"({"project_id":{own},"uuid_arr":["D{own_doc}","D{doc}"]})"},
        {"POST", "/api/v2/document/project/files/copy", R"({"project_id":{own},"uuid_arr":["D{doc}"]})"},
        {"POST", "/api/v2/document/project/files/move", R"({"project_id":{own},"uuid_arr":["D{doc}"]})"},
        {"POST", "/api/v2/document/project/files/move",
         R"({"project_id":{own},"uuid_arr":["D{own_doc}"],"dir_uuid":"D{dir}"})"},
        {"POST", "/api/v2/document/project/files/restore", R"({"project_id":{own},"uuid_arr":["D{binned}"]})"},
        {"DELETE", "/api/v2/document/project/files/from/disk", R"({"project_id":{own},"uuid_arr":["D{binned}"]})"},
        {"POST", "/api/v2/document/project/file/upload?project_id={own}&dir_uuid=D{dir}", ""},
        {"POST", "/api/v2/upload/antd?module=issue&issue_id={issue}", ""},
        {"POST", "/api/v2/upload/antd?module=version&project_id={project}", ""},
        {"POST", "/api/v2/upload?module=version&project_id={project}", ""},
        {"POST", "/api/v2/upload?module=issue&issue_id={issue}", ""},
        {"GET", "/api/v2/project/modules/categories/{own}/{category}", ""},
        {"PATCH", "/api/v2/project/modules/categories/{own}/{category}", R"({"name":"taken"})"},
        {"DELETE", "/api/v2/project/modules/categories/{own}/{category}", ""},
        {"PUT", "/api/v2/project/modules/categories/weight/{own}", R"({"id_arr":[{own_category},{category}]})"},
    });

}  // namespace document_access
}  // namespace
}  // namespace morvane::test
