// customDictDataApi: the entries of a project's own dictionary. The
// dictionary ("table_id") is loaded through the kit, so its entries are those
// of the request's project; posted keys must be columns of its table, and the
// entry's id, project, creator and times are the server's.

#include "api/v2/custom_dict/data.hpp"

#include <optional>
#include <utility>

#include "service/project/custom_dict.hpp"

namespace morvane::api {
namespace dict_data {

using model::ProjectCustomDictScheme;

// A dictionary that is not there (or not the project's) for the writes.
Answer DictNotThere() { return utils::Error::Key("ParamNotFoundError").WithParam("name", "table_id"); }

Result<ProjectCustomDictScheme> DictOfPath(web::Context& c, const Answer& missing) {
  return Load<ProjectCustomDictScheme>(c, PathId(c, "table_id"), missing);
}

Answer Gets(web::Context& c) {
  auto dict = DictOfPath(c, OkWith(std::vector<service::CustomDictRow>{}));
  if (!dict) return dict.answer();
  std::vector<service::CustomDictRow> rows;
  if (service::ListCustomDictRows(dict->ID, rows)) rows.clear();
  return OkWith(std::move(rows));
}

Answer Get(web::Context& c) {
  auto dict = DictOfPath(c, Refusal("ServerError"));
  if (!dict) return dict.answer();
  auto id = PathId(c);
  if (!id) return id.answer();
  std::optional<service::CustomDictRow> row;
  if (utils::Error err = service::GetCustomDictRow(dict->ID, *id, row)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(row));
}

Answer Add(web::Context& c) {
  auto dict = DictOfPath(c, DictNotThere());
  if (!dict) return dict.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  std::int64_t id = 0;
  if (utils::Error err = service::AddCustomDictRow(CallerOf(c), *dict, *posted, id)) return err;
  return OkWith(id);
}

Answer Update(web::Context& c) {
  auto dict = DictOfPath(c, DictNotThere());
  if (!dict) return dict.answer();
  auto id = PathId(c);
  if (!id) return id.answer();
  auto posted = PostedMap(c);
  if (!posted) return posted.answer();
  boost::json::object written;
  if (utils::Error err = service::ChangeCustomDictRow(*dict, *id, *posted, written)) return err;
  return OkWithValue(std::move(written));
}

Answer Delete(web::Context& c) {
  auto dict = DictOfPath(c, DictNotThere());
  if (!dict) return dict.answer();
  auto id = PathId(c);
  if (!id) return id.answer();
  if (utils::Error err = service::DeleteCustomDictRow(*dict, *id)) return err;
  return PlainOk();
}

Answer PutWeight(web::Context& c) {
  auto project = RequestProject(c);
  if (!project) return project.answer();
  auto dict = DictOfPath(c, DictNotThere());
  if (!dict) return dict.answer();
  auto ids = PostedIdList(c, "id_arr");
  if (!ids) return ids.answer();
  if (utils::Error err = service::OrderCustomDictRows(*dict, *ids)) return err;
  return Ok();
}

}  // namespace dict_data

std::vector<NamedHandler> CustomDictDataHandlers() {
  using namespace dict_data;
  return {
      {"customDictDataApi.Gets", Gets},
      {"customDictDataApi.Get", Get},
      {"customDictDataApi.Add", Add},
      {"customDictDataApi.Update", Update},
      {"customDictDataApi.Delete", Delete},
      {"customDictDataApi.PutWeight", PutWeight},
  };
}

}  // namespace morvane::api
