/*
 * Serves the attachment profile to the browser and changes a profile found by its type.
 * AttachmentProfile may also write: a Qiniu token close to its end is renewed and stored with its
 * new expiry, so that later reads can reuse it. ChangeUploadProfile splits the posted form into
 * choices, which go to the settings, and columns, which go to the profile's row.
 */
#include "service/system/upload_profile.hpp"

#include <string>

#include "dao/org_dao.hpp"
#include "dao/transaction.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/column_changes.hpp"
#include "service/files/storage.hpp"
#include "service/files/upload.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

// The lifetime of a browser's upload token, and how long before its end it is renewed.
constexpr std::int64_t kClientTokenSeconds = 86400;
constexpr std::int64_t kRenewBeforeSeconds = 60;

}  // namespace

Error AttachmentProfile(boost::json::object& out) {
  out.clear();
  model::MainOss row = GetAttachmentOssObj();
  if (row.ID == 0) {
    if (GlobalLogger) GlobalLogger->Error("dao.GetMainOssDao().Get() empty");
    return Error::Key("DataNotFound");
  }
  const std::int64_t now = utils::GetUnixTime();
  // With now = 1000000, an expiry of 1000059 is renewed and one of 1000060 is kept, so a token
  // that is handed out has at least 60 seconds left. An expiry of 0 counts as expired. The new
  // expiry uses the same lifetime as the token and must stay in step with it.
  if (row.Type == "qiniu" && static_cast<std::int64_t>(row.ExpiredAt) < now + kRenewBeforeSeconds) {
    row.ClientToken = QiniuUploadToken(row, kClientTokenSeconds);
    row.ExpiredAt = static_cast<decltype(row.ExpiredAt)>(now + kClientTokenSeconds);
    // A failed write renews again at the next read; the token made now is valid all the same.
    if (orm::Error e = dao::GetMainOssDao().Update(row)) AdminStoreFailed("dao.GetMainOssDao().Update", e);
  }
  out = orm::json::Put(row).as_object();
  out["client_token"] = row.ClientToken;
  return {};
}

Error ChangeUploadProfile(const boost::json::object& changes, boost::json::object& written) {
  written = changes;
  const boost::json::value* type = written.if_contains("type");
  if (type == nullptr || !type->is_string()) return Error::Key("ParamError");
  model::MainOss row;
  orm::Error found = dao::GetMainOssDao().GetByType(std::string(type->get_string()), row);
  if (found && !found.IsNotFound()) return AdminStoreFailed("dao.GetMainOssDao().GetByType", found);
  if (found || row.ID == 0) return Error::Key("DataNotFound");

  std::vector<const char*> chosen;
  // The two flags name settings and not columns, so they leave `written` before the column changes
  // are built. Only 1 has an effect; another value is dropped and does not take the choice away.
  for (auto [key, setting] : {std::pair{"is_attachment_using", "upload_oss_id"}, std::pair{"is_document_using", "document_oss_id"}}) {
    if (const boost::json::value* v = written.if_contains(key)) {
      if (utils::Interface2Str(*v) == "1") chosen.push_back(setting);
      written.erase(key);
    }
  }
  for (const char* key : {"access_key", "secret_key"}) {
    if (const boost::json::value* v = written.if_contains(key); v && KeepsStoredSecret(*v)) written.erase(key);
  }
  model::MainOss updated = row;
  orm::Map values;
  if (Error e = ColumnChanges(written, updated, values)) return e;
  // The id is stored as decimal text, the form in which the storage profiles' SettingId reads it
  // back.
  const std::string id = std::to_string(row.ID);
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<model::MainOss>(), dao::GetTableNameByStruct<model::MainSetting>()},
      [&](orm::Session& s) -> orm::Error {
        for (const char* setting : chosen) {
          if (orm::Error err = orm::From<model::MainSetting>(s).Where("`key` = ?", std::string(setting)).Update({{"value", orm::Value(id)}}))
            return err;
        }
        // With no column to change, the transaction ends after the settings.
        if (values.empty()) return {};
        return orm::From<model::MainOss>(s).Where("id = ?", row.ID).Update(values);
      });
  if (e) return AdminStoreFailed("dao.GetMainOssDao().UpdateByMap", e);
  // New keys are taken out only now, as the update needed them.
  written.erase("access_key");
  written.erase("secret_key");
  return {};
}

}  // namespace morvane::service
