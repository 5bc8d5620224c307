// adminApi's plugin register. A plugin is a plain record: the routes keep it
// and nothing is installed or run. A change writes every field of the form,
// so a field left out is emptied.

#include "api/v2/admin/plugin.hpp"

#include <utility>

#include "records/request/admin.hpp"
#include "service/system/plugin_admin.hpp"

namespace morvane::api {
namespace plugin_api {
namespace {

namespace request = model::request;

Answer Gets(web::Context&) {
  std::vector<model::MainPlugin> rows;
  if (service::Error e = service::Plugins(rows)) return e;
  return OkWith(std::move(rows));
}

Answer Get(web::Context& c) {
  auto row = Load<model::MainPlugin>(c, PathId(c));
  if (!row) return row.answer();
  return OkWith(std::move(*row));
}

Answer Add(web::Context& c) {
  auto in = Bind<request::Plugin>(c);
  if (!in) return in.answer();
  model::MainPlugin stored;
  if (service::Error e = service::AddPlugin(*in, stored)) return e;
  return OkWith(std::move(stored));
}

Answer Patch(web::Context& c) {
  auto row = Load<model::MainPlugin>(c, PathId(c));
  if (!row) return row.answer();
  auto in = Bind<request::Plugin>(c);
  if (!in) return in.answer();
  boost::json::object written;
  if (service::Error e = service::ChangePlugin(*row, *in, written)) return e;
  return OkWithValue(std::move(written));
}

Answer Delete(web::Context& c) {
  auto row = Load<model::MainPlugin>(c, PathId(c));
  if (!row) return row.answer();
  std::int64_t rows = 0;
  if (service::Error e = service::DeletePlugin(*row, rows)) return e;
  return OkWith(rows);
}

}  // namespace
}  // namespace plugin_api

std::vector<NamedHandler> PluginAdminHandlers() {
  using namespace plugin_api;
  return {
      {"adminApi.GetPlugins", Gets},   {"adminApi.GetPlugin", Get},       {"adminApi.AddPlugin", Add},
      {"adminApi.PatchPlugin", Patch}, {"adminApi.DeletePlugin", Delete},
  };
}

}  // namespace morvane::api
