// The administration's preview of the projects' own dictionaries: read only,
// on the global-permission routes. A column is read only once it is found
// among the table's columns.

#include "api/v2/custom_dict/preview.hpp"

#include <string>
#include <utility>

#include "service/project/custom_dict.hpp"

namespace morvane::api {
namespace dict_preview {

using model::ProjectCustomDictScheme;

// Shared by Columns and Rows as the answer for a missing dictionary: a server error that carries
// the ORM's not-found text.
Answer DictNotRead() { return ServerErrorWithMsg(orm::Error::NotFound().message()); }

// The project id is read from the route's own parameter, and 0 is refused before the service is
// asked. A failed listing is answered as a failure, so it can't be mistaken for a project without
// dictionaries.
Answer Tables(web::Context& c) {
  const std::uint64_t project_id = ParseId(c.Param("project_id"));
  if (project_id == 0) return ParamError();
  std::vector<ProjectCustomDictScheme> list;
  if (utils::Error err = service::ListCustomDicts(project_id, list)) return Failed(err, Cause::kInMessage);
  return OkWith(std::move(list));
}

Answer Columns(web::Context& c) {
  auto dict = Load<ProjectCustomDictScheme>(c, PathId(c, "table_id"), DictNotRead());
  if (!dict) return dict.answer();
  std::vector<model::ProjectCustomDictAttribute> list;
  if (utils::Error err = service::ListCustomDictAttributes(dict->ID, list)) return Failed(err, Cause::kInMessage);
  return OkWith(std::move(list));
}

Answer Rows(web::Context& c) {
  const std::string field(c.Param("field"));
  // Checked ahead of the load, so a request without a column name is refused whether or not the
  // dictionary exists.
  if (field.empty()) return ParamError();
  auto dict = Load<ProjectCustomDictScheme>(c, PathId(c, "table_id"), DictNotRead());
  if (!dict) return dict.answer();
  std::vector<service::CustomDictRow> rows;
  // The service's error is returned as it stands here, while Tables and Columns pass theirs
  // through Failed.
  if (utils::Error err = service::ListCustomDictRowsWithValue(dict->ID, field, rows)) return err;
  return OkWith(std::move(rows));
}

}  // namespace dict_preview

std::vector<NamedHandler> CustomDictPreviewHandlers() {
  using namespace dict_preview;
  return {
      {"adminApi.PreviewDataIssueFieldGetProjectTables", Tables},
      {"adminApi.PreviewDataIssueFieldGetProjectTableColumns", Columns},
      {"adminApi.PreviewDataIssueFieldGetProjectTableData", Rows},
  };
}

}  // namespace morvane::api
