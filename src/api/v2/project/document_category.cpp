// ProjectDocumentCategoryApi. Categories named by id are loaded through the
// kit, so they are categories of the request's project: one of another
// project answers as a missing one. No event and no push follow these
// changes; the document service reads the categories from the table.

#include <string>
#include <utility>

#include "api/v2/project/document.hpp"
#include "records/request/report.hpp"
#include "service/files/document_category.hpp"
#include "utils/convert.hpp"

namespace morvane::api {
namespace {
namespace document_category {

using model::ProjectFileCategory;

Answer Gets(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  std::vector<ProjectFileCategory> list;
  if (service::Error e = service::ListDocumentCategories(*project, UserId(c), list)) return e;
  return OkWith(std::move(list));
}

Answer Get(web::Context& c) {
  auto row = Load<ProjectFileCategory>(c, PathId(c));
  if (!row) return row.answer();
  service::FillDocumentCategoryTime(*row);
  return OkWith(std::move(*row));
}

Answer Add(web::Context& c) {
  auto in = Bind<model::request::ProjectDocumentCategoryAdd>(c, {From::kEngine, OnBadInput::kInvalid});
  if (!in) return in.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  if (in->ProjectID != *project) return Refusal("AuthInvalid");
  if (service::DocumentCategoryNameUsed(*project, in->Name)) return Refusal("NameExist");
  ProjectFileCategory row;
  row.ProjectID = *project;
  row.Name = in->Name;
  row.Icon = in->Icon;
  row.Color = in->Color;
  row.IsDisplay = static_cast<decltype(row.IsDisplay)>(in->IsDisplay);
  row.Value = in->Value.value_or(std::vector<std::string>{});
  if (service::Error e = service::AddDocumentCategory(row)) return e;
  return OkWith(std::move(row));
}

Answer Update(web::Context& c) {
  Result<std::uint64_t> id = PathId(c);
  if (!id) return id.answer();
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  auto changes = Changes<model::request::ProjectDocumentCategoryUpdate>(c);
  if (!changes) return changes.answer();
  if (const boost::json::value* name = changes->if_contains("name")) {
    const std::string text = utils::Interface2Str(*name);
    if (!text.empty() && service::DocumentCategoryNameUsed(*project, text, *id)) return Refusal("NameExist");
  }
  if (changes->empty()) return OkWithValue(boost::json::object());
  auto row = Load<ProjectFileCategory>(c, *id);
  if (!row) return row.answer();
  if (service::Error e = service::ChangeDocumentCategory(*row, *changes)) return e;
  // The answer shows what was written: the extensions as their stored text.
  boost::json::object answer = std::move(*changes);
  if (boost::json::value* value = answer.if_contains("value")) *value = orm::json::Serialize(*value);
  answer["id"] = row->ID;
  return OkWithValue(std::move(answer));
}

Answer Delete(web::Context& c) {
  // An id of 0 or no number is looked up, and so not found.
  auto row = Load<ProjectFileCategory>(c, ParseId(c.Param("id")));
  if (!row) return row.answer();
  if (service::Error e = service::DeleteDocumentCategory(*row)) return e;
  return PlainOk();
}

Answer NameExist(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  const std::string name(c.Param("name"));
  if (name.empty()) return ParamError();
  return OkWith(service::DocumentCategoryNameUsed(*project, name));
}

Answer PutWeight(web::Context& c) {
  Result<std::uint64_t> project = RequestProject(c);
  if (!project) return project.answer();
  Result<Ids> ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  // Every id must be a category of the project before anything moves.
  auto rows = LoadAll<ProjectFileCategory>(c, *ids, ParamError());
  if (!rows) return rows.answer();
  if (service::Error e = service::OrderDocumentCategories(*project, *ids)) return e;
  return Ok();
}

}  // namespace document_category
}  // namespace

std::vector<NamedHandler> DocumentCategoryHandlers() {
  using namespace document_category;
  return {
      {"ProjectDocumentCategoryApi.Gets", Gets},           {"ProjectDocumentCategoryApi.Get", Get},
      {"ProjectDocumentCategoryApi.Add", Add},             {"ProjectDocumentCategoryApi.Update", Update},
      {"ProjectDocumentCategoryApi.Delete", Delete},       {"ProjectDocumentCategoryApi.NameExist", NameExist},
      {"ProjectDocumentCategoryApi.PutWeight", PutWeight},
  };
}

}  // namespace morvane::api
