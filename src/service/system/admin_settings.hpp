#pragma once

// The administration of the system settings: the shown rows of a module with
// the secret ones masked, the change of one setting (pushed to every browser),
// the four company settings written together, the cache configuration and
// the cache flush.

#include <boost/json/value.hpp>

#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// Six asterisks for a stored secret, the empty text for none.
std::string MaskedSecret(const std::string& stored);
// Whether a posted secret keeps the stored one: it is empty or the masked form
// (a form sent back as it was answered).
bool KeepsStoredSecret(const boost::json::value& posted);
// A failed read or write of the administration, logged at the caller's line and answered with its text.
Error AdminStoreFailed(std::string_view what, const orm::Error& e,
                       std::source_location l = std::source_location::current());

// The rows of the module ("" for all), highest weight first, without the
// hidden ones; the secret settings' values masked.
Error AdminSettingRows(const std::string& module, std::vector<model::MainSetting>& out);
// Sets the value (as its text) of the setting with the key; `rows` the rows
// changed. A secret setting posted as its masked form stays as it is (0
// rows); a value too long for its column is "ParamError". A change is pushed
// to every browser as "SyncSetting", a secret as its masked form.
Error ChangeSetting(const std::string& key, const boost::json::value& value, std::int64_t& rows);
// The four company settings in one transaction.
Error ChangeCompany(const model::request::SettingCompany& company);
// Whether the read cache is enabled (the setting) and the configured address
// and database; no password.
Error RedisSettings(response::RedisConfig& out);
// Empties the configured Redis database; "NoCacheToFlush" without Redis.
Error FlushCache();

}  // namespace morvane::service
