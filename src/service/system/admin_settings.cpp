/*
 * Reads and changes the system settings for administrators, and reports on and empties the Redis
 * cache. Secret values are replaced by a fixed mask before they go into an answer or a broadcast,
 * and the same mask coming back is taken as "unchanged". Writes check the column width first, then
 * update the table, and a single changed setting is broadcast only once its write has succeeded.
 * Store failures go through AdminStoreFailed, which logs them and builds the answer.
 */
#include "service/system/admin_settings.hpp"

#include <boost/json/object.hpp>

#include <source_location>
#include <utility>

#include "dao/row_lock.hpp"
#include "dao/setting.hpp"
#include "dao/transaction.hpp"
#include "global/config.hpp"
#include "global/hub.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/redis.hpp"
#include "orm/query.hpp"
#include "records/user.hpp"
#include "service/account/open_auth.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/column_changes.hpp"
#include "service/system/public_settings.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

constexpr const char* kMask = "******";

// Puts the value into an otherwise blank row so that the column check the other records use can
// run on "value" alone.
Error ValueFits(const std::string& value) {
  model::MainSetting row;
  row.Value = value;
  return CheckColumnsFit(model::MainSetting::Meta(), &row, {"value"});
}

}  // namespace

std::string MaskedSecret(const std::string& stored) { return stored.empty() ? std::string() : std::string(kMask); }

bool KeepsStoredSecret(const boost::json::value& posted) {
  const std::string text = utils::Interface2Str(posted);
  return text.empty() || text == kMask;
}

Error AdminStoreFailed(std::string_view what, const orm::Error& e, std::source_location l) {
  LogError(std::string(what) + " err :" + e.message(), {}, l);
  return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
}

Error AdminSettingRows(const std::string& module, std::vector<model::MainSetting>& out) {
  out.clear();
  std::vector<model::MainSetting> rows;
  orm::Error e = module.empty() ? dao::GetMainSettingDao().GetRows(rows) : dao::GetMainSettingDao().GetRowsByModule(module, rows);
  if (e) return AdminStoreFailed("dao.GetMainSettingDao().GetRows", e);
  for (auto& row : rows) {
    if (row.Hidden == 1) continue;
    // An unset secret stays empty instead of masked, so the reader can tell whether one is stored.
    if (IsSecretSetting(row.Key)) row.Value = MaskedSecret(row.Value);
    out.push_back(std::move(row));
  }
  return {};
}

Error ChangeSetting(const std::string& key, const boost::json::value& value, std::int64_t& rows) {
  rows = 0;
  const std::string text = utils::Interface2Str(value);
  const bool secret = IsSecretSetting(key);
  // Only the mask counts as unchanged here, unlike in KeepsStoredSecret: an empty text goes on to
  // be written and clears the secret.
  if (secret && text == kMask) return {};
  if (Error e = ValueFits(text)) return e;
  if (key == "enable_api" || key == "app_secret") {
    // The open-API tokens end with the grant, in the write that ends it.
    if (Error e = PrepareChangeNotices()) return AdminStoreFailed("PrepareChangeNotices", orm::Error::Invalid(e.message()));
    orm::Error e = dao::WriteTransaction(
        {dao::GetTableNameByStruct<model::MainSetting>(), dao::GetTableNameByStruct<model::User>()},
        [&](orm::Session& s) -> orm::Error {
          std::vector<model::MainSetting> before;
          // The old value is read under the lock before the update overwrites it, because the
          // token decision compares old and new.
          if (orm::Error re = dao::LockSettingsByKey(s, key, before)) return re;
          if (orm::Error ue = orm::From<model::MainSetting>(s).Where("`key` = ?", key).Update(
                  {{"value", orm::Value(text)}}, &rows))
            return ue;
          // An error from ending the tokens fails the transaction, so the new value is not stored
          // while the old tokens live on.
          if (!before.empty() && EndsOpenApiTokens(key, before.front().Value, text)) return EndOpenApiTokens(s);
          return {};
        });
    if (e) return AdminStoreFailed("dao.GetMainSettingDao().UpdateByKey", e);
  } else if (orm::Error e = dao::GetMainSettingDao().UpdateByKey(key, {{"value", orm::Value(text)}}, &rows)) {
    return AdminStoreFailed("dao.GetMainSettingDao().UpdateByKey", e);
  }
  if (rows > 0 && GlobalHub) {
    // Every browser receives this, so a secret goes out as its mask, or as the empty text when it
    // was cleared.
    GlobalHub->Broadcast(boost::json::object{
        {"type", "SyncSetting"}, {"action", key}, {"param", secret ? boost::json::value(MaskedSecret(text)) : value}});
  }
  return {};
}

Error ChangeCompany(const model::request::SettingCompany& company) {
  const std::pair<const char*, const std::string*> values[] = {{"company", &company.CompanyName},
                                                               {"company_size", &company.CompanySize},
                                                               {"company_linkman", &company.LinkMan},
                                                               {"company_phone", &company.ContactPhone}};
  // All four are checked before the transaction opens, so a value that is too long stops the
  // change before anything is written.
  for (const auto& [key, value] : values) {
    if (Error e = ValueFits(*value)) return e;
  }
  orm::Error e = dao::WriteTransaction({dao::GetTableNameByStruct<model::MainSetting>()}, [&](orm::Session& s) -> orm::Error {
    for (const auto& [key, value] : values) {
      if (orm::Error err = orm::From<model::MainSetting>(s).Where("`key` = ?", std::string(key)).Update({{"value", orm::Value(*value)}}))
        return err;
    }
    return {};
  });
  if (e) return AdminStoreFailed("dao.GetMainSettingDao().UpdateByKey", e);
  return {};
}

Error RedisSettings(response::RedisConfig& out) {
  out = response::RedisConfig{};
  model::MainSetting row;
  if (orm::Error e = dao::GetMainSettingDao().Get("enable_cache", row)) return AdminStoreFailed("dao.GetMainSettingDao().Get", e);
  // The whole text must be a number: "1" gives 1, while "1x" parses one character of two and
  // counts as 0. An empty, non-numeric or out-of-range text makes stoll throw and gives 0 as well.
  try {
    std::size_t used = 0;
    out.EnableCache = std::stoll(row.Value, &used);
    if (used != row.Value.size()) out.EnableCache = 0;
  } catch (const std::exception&) {
    out.EnableCache = 0;
  }
  out.RedisAddr = GlobalConfig.Redis.Addr;
  out.RedisDB = GlobalConfig.Redis.DB;
  return {};
}

Error FlushCache() {
  // The local copy of the pointer keeps the client alive for the whole command, even if the global
  // one is replaced meanwhile.
  std::shared_ptr<RedisClient> redis = GlobalRedis;
  if (!redis) return Error::Key("NoCacheToFlush");
  // FLUSHDB removes every key of the selected database, including keys that are not part of the
  // read cache.
  RedisReply reply = redis->Command({"FLUSHDB"});
  if (!reply.ok()) return Error::Key("ServerErrorWithMsg").WithParam("msg", reply.str);
  return {};
}

}  // namespace morvane::service
