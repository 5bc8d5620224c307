// adminApi: the system settings, the company data, the cache and the storage
// profiles. The routes pass the global check; secrets are answered masked
// (settings) or not at all (the profiles' keys), and a form sent back without
// them keeps the stored ones.

#include "api/v2/system/admin_setting.hpp"

#include <string>

#include "records/request/admin.hpp"
#include "service/system/admin_settings.hpp"
#include "service/system/storage_profiles.hpp"

namespace morvane::api {
namespace admin_setting {
namespace {

// The module from the path loses every slash before the lookup, wherever it stands: "/basic" and
// "basic/" both become "basic", and "a/b" becomes "ab".
Answer GetSettings(web::Context& c) {
  std::string module(c.Param("module"));
  std::erase(module, '/');
  std::vector<model::MainSetting> rows;
  if (service::Error e = service::AdminSettingRows(module, rows)) return e;
  return OkWith(std::move(rows));
}

// The service reports its row count through `rows`, and that number is the answer's data; it
// starts at 0, so it has a defined value even when the service leaves it alone.
Answer UpdateSetting(web::Context& c) {
  auto in = Bind<model::request::SettingItemUpdate>(c);
  if (!in) return in.answer();
  std::int64_t rows = 0;
  if (service::Error e = service::ChangeSetting(in->Key, in->Value, rows)) return e;
  return OkWith(rows);
}

Answer UpdateCompany(web::Context& c) {
  auto in = Bind<model::request::SettingCompany>(c);
  if (!in) return in.answer();
  if (service::Error e = service::ChangeCompany(*in)) return e;
  return PlainOk();
}

Answer GetRedisConfig(web::Context&) {
  response::RedisConfig config;
  if (service::Error e = service::RedisSettings(config)) return e;
  return OkWith(std::move(config));
}

Answer ClearRedisCache(web::Context&) {
  if (service::Error e = service::FlushCache()) return e;
  return Ok();
}

Answer StorageList(web::Context&) {
  std::vector<response::OssInfo> list;
  if (service::Error e = service::StorageProfiles(list)) return e;
  return OkWith(std::move(list));
}

// The loaded row passes through StorageInfo and is not answered as it is; that step gives the
// record the form clients get.
Answer StorageGet(web::Context& c) {
  auto row = Load<model::MainOss>(c, PathId(c));
  if (!row) return row.answer();
  return OkWith(service::StorageInfo(*row));
}

// The answer is the record the service fills in, not an echo of the posted form.
Answer StorageAdd(web::Context& c) {
  auto in = Bind<model::request::FormCloudStorage>(c);
  if (!in) return in.answer();
  model::MainOss stored;
  if (service::Error e = service::AddStorageProfile(*in, stored)) return e;
  return OkWith(std::move(stored));
}

// The row is loaded before the body is read, so an id that does not load is refused whatever the
// body holds. The service gets both the current row and the posted changes, and the client gets
// `written`, the object the service fills.
Answer StoragePatch(web::Context& c) {
  auto row = Load<model::MainOss>(c, PathId(c));
  if (!row) return row.answer();
  auto changes = Changes<model::request::FormCloudStorage>(c);
  if (!changes) return changes.answer();
  boost::json::object written;
  if (service::Error e = service::ChangeStorageProfile(*row, *changes, written)) return e;
  return OkWithValue(std::move(written));
}

// Loading first refuses an id without a row before the delete is tried, and hands the service the
// whole record instead of a bare id.
Answer StorageDelete(web::Context& c) {
  auto row = Load<model::MainOss>(c, PathId(c));
  if (!row) return row.answer();
  if (service::Error e = service::DeleteStorageProfile(*row)) return e;
  return Ok();
}

}  // namespace
}  // namespace admin_setting

std::vector<NamedHandler> AdminSettingHandlers() {
  using namespace admin_setting;
  // The handlers sit in an unnamed namespace, so this list is their only way out of the file: one
  // that is missing here cannot be reached from elsewhere.
  return {
      {"adminApi.GetSettings", GetSettings},
      {"adminApi.UpdateSetting", UpdateSetting},
      {"adminApi.UpdateCompany", UpdateCompany},
      {"adminApi.GetRedisConfig", GetRedisConfig},
      {"adminApi.ClearRedisCache", ClearRedisCache},
      {"adminApi.GetCloudStorageList", StorageList},
      {"adminApi.GetCloudStorage", StorageGet},
      {"adminApi.AddCloudStorage", StorageAdd},
      {"adminApi.PatchCloudStorage", StoragePatch},
      {"adminApi.DeleteCloudStorage", StorageDelete},
  };
}

}  // namespace morvane::api
