// adminApi: the AI providers and the configured models. The routes pass the
// global check; the models' keys are never answered.

#include "api/v2/system/ai_admin.hpp"

#include "records/request/ai.hpp"
#include "service/system/ai_admin.hpp"

namespace morvane::api {
namespace ai_admin {
namespace {

Answer Providers(web::Context&) {
  std::vector<model::AiProvider> list;
  if (service::Error e = service::AiProviders(list)) return e;
  return OkWith(std::move(list));
}

Answer Models(web::Context&) {
  std::vector<model::AiModel> list;
  if (service::Error e = service::AiModelsForAdmin(list)) return e;
  return OkWith(std::move(list));
}

Answer ModelGet(web::Context& c) {
  auto row = Load<model::AiModel>(c, PathId(c));
  if (!row) return row.answer();
  return OkWith(service::AiModelForAdmin(std::move(*row)));
}

Answer ModelAdd(web::Context& c) {
  auto in = Bind<model::AiModelAdd>(c);
  if (!in) return in.answer();
  model::AiModel stored;
  if (service::Error e = service::AddAiModel(*in, stored)) return e;
  return OkWith(std::move(stored));
}

Answer ModelPatch(web::Context& c) {
  auto row = Load<model::AiModel>(c, PathId(c));
  if (!row) return row.answer();
  auto changes = Changes<model::AiModelUpdate>(c);
  if (!changes) return changes.answer();
  boost::json::object written;
  if (service::Error e = service::ChangeAiModel(*row, *changes, written)) return e;
  return OkWithValue(std::move(written));
}

Answer ModelDelete(web::Context& c) {
  auto row = Load<model::AiModel>(c, PathId(c));
  if (!row) return row.answer();
  if (service::Error e = service::DeleteAiModel(*row)) return e;
  return Ok();
}

// The body's "id_arr" (read as JSON whatever the content type): every listed
// id must be a model, one that is not refuses the whole list; a repeated id
// ends at its last position.
Answer ModelsWeight(web::Context& c) {
  Result<Ids> ids = PostedIdOrder(c, "id_arr");
  if (!ids) return ids.answer();
  auto rows = LoadAll<model::AiModel>(c, *ids, ParamError());
  if (!rows) return rows.answer();
  if (service::Error e = service::ReorderAiModels(*ids)) return e;
  return Ok();
}

}  // namespace
}  // namespace ai_admin

std::vector<NamedHandler> AiAdminHandlers() {
  using namespace ai_admin;
  return {
      {"adminApi.GetAiProviders", Providers},  {"adminApi.GetAiModels", Models},
      {"adminApi.GetAiModel", ModelGet},       {"adminApi.AddAiModel", ModelAdd},
      {"adminApi.PatchAiModel", ModelPatch},   {"adminApi.DeleteAiModel", ModelDelete},
      {"adminApi.PutAiModelsWeight", ModelsWeight},
  };
}

}  // namespace morvane::api
