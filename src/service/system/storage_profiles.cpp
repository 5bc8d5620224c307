/*
 * Lists, adds, changes and deletes the storage profiles of the administration through the MainOss
 * DAO. Which profile is in use is not taken from its row but from two settings, upload_oss_id and
 * document_oss_id, which the answers and the deletion read through SettingId. Adding and changing
 * share TypeFree, which looks for another profile of the same type before anything is written.
 */
#include "service/system/storage_profiles.hpp"

#include <utility>

#include "dao/org_dao.hpp"
#include "dao/setting.hpp"
#include "global/logger.hpp"
#include "service/shared/column_changes.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

// Zero stands for no profile: an empty value gives 0, and so does one with a character that is no
// digit, so "12a" is 0 and not 12.
std::uint64_t SettingId(const char* key) {
  std::string value;
  dao::GetMainSettingDao().GetValue(key, value);
  std::uint64_t id = 0;
  for (char ch : value) {
    // The limit is tested before the multiplication: an id of at most 10^17 grows to at most 10^18
    // + 9, which still fits 64 bits.
    if (ch < '0' || ch > '9' || id > 100000000000000000ULL) return 0;
    id = id * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return id;
}

// Another profile of the type refuses it.
Error TypeFree(const std::string& type, std::uint64_t self) {
  // `self` is the row being changed, so that a profile may post its own type again; a new profile
  // passes 0 and is refused by whichever stored row has the type.
  model::MainOss other;
  orm::Error e = dao::GetMainOssDao().GetByType(type, other);
  if (e && !e.IsNotFound()) return AdminStoreFailed("dao.GetMainOssDao().GetByType", e);
  if (!e && other.ID != 0 && other.ID != self) return Error::Key("DataExist");
  return {};
}

}  // namespace

response::OssInfo StorageInfo(const model::MainOss& row) {
  response::OssInfo out;
  static_cast<model::MainOss&>(out) = row;
  // Without the test for 0 a row not yet stored would count as used by an unset setting, as both
  // are 0.
  out.AttachmentIsUsing = row.ID != 0 && SettingId("upload_oss_id") == row.ID;
  out.DocumentIsUsing = row.ID != 0 && SettingId("document_oss_id") == row.ID;
  out.HasAccessKey = !row.AccessKey.empty();
  out.HasSecretKey = !row.SecretKey.empty();
  return out;
}

Error StorageProfiles(std::vector<response::OssInfo>& out) {
  out.clear();
  std::vector<model::MainOss> rows;
  if (orm::Error e = dao::GetMainOssDao().Gets(rows)) return AdminStoreFailed("dao.GetMainOssDao().Gets", e);
  for (const auto& row : rows) out.push_back(StorageInfo(row));
  return {};
}

Error AddStorageProfile(const model::request::FormCloudStorage& in, model::MainOss& out) {
  out = model::MainOss{};
  if (in.IsPublicBucket != 0 && in.IsPublicBucket != 1) return Error::Key("ParamNotInValidRangeError");
  if (Error e = TypeFree(in.Type, 0)) return e;
  out.Name = in.Name;
  out.Description = in.Description;
  out.Type = in.Type;
  out.AccessKey = in.AccessKey;
  out.SecretKey = in.SecretKey;
  out.Bucket = in.Bucket;
  out.Domain = in.Domain;
  out.Endpoint = in.Endpoint;
  out.IsPublicBucket = static_cast<std::uint64_t>(in.IsPublicBucket);
  if (Error e = CheckColumnsFit(model::MainOss::Meta(), &out)) return e;
  if (orm::Error e = dao::GetMainOssDao().Insert(out)) {
    // After a failed insert the caller gets an empty row, not one that looks stored.
    out = model::MainOss{};
    return AdminStoreFailed("dao.GetMainOssDao().Insert", e);
  }
  return {};
}

Error ChangeStorageProfile(const model::MainOss& row, const boost::json::object& changes, boost::json::object& written) {
  written = changes;
  // Kept secrets are taken out before the update is built, so that an empty or masked text does
  // not overwrite the stored key. A form that held nothing else ends below without a query.
  for (const char* key : {"access_key", "secret_key"}) {
    if (const boost::json::value* v = written.if_contains(key); v && KeepsStoredSecret(*v)) written.erase(key);
  }
  if (const boost::json::value* v = written.if_contains("is_public_bucket")) {
    const std::string text = utils::Interface2Str(*v);
    if (text != "0" && text != "1") return Error::Key("ParamNotInValidRangeError");
  }
  if (const boost::json::value* v = written.if_contains("type")) {
    if (!v->is_string()) return Error::Key("ParamError").Detail("type");
    if (Error e = TypeFree(std::string(v->get_string()), row.ID)) return e;
  }
  if (written.empty()) return {};
  model::MainOss updated = row;
  orm::Map values;
  if (Error e = ColumnChanges(written, updated, values)) return e;
  if (orm::Error e = dao::GetMainOssDao().UpdateByMap(row.ID, values)) return AdminStoreFailed("dao.GetMainOssDao().UpdateByMap", e);
  for (const char* key : {"access_key", "secret_key"}) {
    // Masked only after the write, which needs the real keys; the mask is made from a fixed text,
    // not from the key.
    if (written.contains(key)) written[key] = MaskedSecret("x");
  }
  return {};
}

Error DeleteStorageProfile(const model::MainOss& row) {
  if (row.IsSystem == 1 || row.Type == "local") return Error::Key("SystemDefaultData");
  if (row.ID == SettingId("upload_oss_id") || row.ID == SettingId("document_oss_id"))
    return Error::Key("CannotOperationUsingData");
  if (orm::Error e = dao::GetMainOssDao().Delete(row.ID)) return AdminStoreFailed("dao.GetMainOssDao().Delete", e);
  return {};
}

}  // namespace morvane::service
