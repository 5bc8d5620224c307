/*
 * Checks and writes account fields that arrive as request or JSON values, and records sign-ins.
 * AccountTakenByOther looks for a clash of e-mail address or user name before an account is added.
 * Updates go from JSON through ColumnValues to a column map, and input that gives no map is
 * refused as "ParamError" before anything is written. A failed update is logged with its values
 * and returned with the database message.
 */
#include "service/account/user_profile.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <utility>

#include "dao/user.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "orm/json.hpp"
#include "records/response/account.hpp"
#include "service/account/password.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_session.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/dict_sync.hpp"
#include "utils/record.hpp"

namespace morvane::service {
namespace {

std::string MapText(const boost::json::object& map) { return orm::json::Serialize(boost::json::value(map)); }

}  // namespace

Error AccountTakenByOther(const std::string& email, const std::string& username, std::uint64_t self) {
  model::User other;
  if (!dao::GetUserMainDao().GetFromEmail(email, other) && !other.Email.empty() && other.ID != self) {
    return Error::Key("EmailExist");
  }
  // Cleared so that the second test judges the user name lookup alone, without fields left from
  // the e-mail lookup.
  other = model::User{};
  if (!dao::GetUserMainDao().GetFromUsername(username, other) && !other.Username.empty() && other.ID != self) {
    return Error::Key("UsernameExist");
  }
  return {};
}

bool AvatarAllowed(std::string_view avatar) {
  if (avatar.find("://") != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= avatar.size()) {
    // Both kinds of slash split the text, and only a whole part equal to ".." is refused: "a/../b"
    // fails at its second part, while "a..b/c" passes.
    std::size_t end = avatar.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = avatar.size();
    if (avatar.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Error AddUserByAdmin(const model::request::AddUser& in, model::User& out) {
  out = model::User{};
  if (utils::Error err = utils::CopyFields(out, in)) return Error::Key("ServerError").Detail(err.message());
  if (Error taken = AccountTakenByOther(in.Email, in.Username, 0)) return taken;
  if (Error err = Register(out)) {
    LogError("service.Register err:" + err.message(), {Field::Json("user", orm::json::Encode(out))});
    response::UserResponse stored;
    stored.User = out;
    return Error::Key("ServerError").WithData(std::make_shared<const boost::json::value>(orm::json::Put(stored)));
  }
  InitUserSetting(out.ID);
  InitUserDashboard(out.ID);
  return {};
}

Error UpdateUserByAdmin(std::uint64_t user_id, boost::json::object values) {
  // The copy for the log is taken before the hash is put in and then loses its password, so the
  // logged values hold neither the typed password nor its hash.
  boost::json::object logged = values;
  logged.erase("password");
  if (const boost::json::value* password = values.if_contains("password")) {
    if (!password->is_string()) return Error::Key("ParamError");
    // An empty password means unchanged, so the column is left out of the update.
    if (password->as_string().empty()) {
      values.erase("password");
    } else {
      std::string hash;
      if (GeneratePassword(password->as_string(), hash)) return Error::Key("ParamError");
      values["password"] = hash;
    }
  }
  std::optional<orm::Map> columns = ColumnValues(values);
  if (!columns) return Error::Key("ParamError");
  // A new password ends the user's sessions in the same write.
  if (Error err = UpdateUserColumns(user_id, *columns)) {
    LogError("dao.GetUserMainDao().UpdateByMap err :" + err.message(),
             {{"user_id", user_id}, Field::Json("updateMap", MapText(logged))});
    return Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
  }
  return {};
}

// The values are written and logged as they come, with no hashing, so a password belongs in
// UpdateUserByAdmin instead.
Error UpdateProfile(std::uint64_t user_id, const boost::json::object& values) {
  std::optional<orm::Map> columns = ColumnValues(values);
  if (!columns) return Error::Key("ParamError");
  if (orm::Error err = dao::GetUserMainDao().UpdateByMap(user_id, *columns)) {
    LogError("dao.GetUserMainDao().UpdateByMap err :" + err.message(),
             {{"user_id", user_id}, Field::Json("updateMap", MapText(values))});
    return Error::Key("ServerErrorWithMsg").WithParam("msg", err.message());
  }
  SyncDict(kDictUsers);
  return {};
}

Error RecordSignIn(std::uint64_t user_id, const std::string& token, std::int64_t at) {
  // The time and the token go in one update, so a stored token is not left beside the time of an
  // earlier sign-in.
  return dao::GetUserMainDao().UpdateByMap(
      user_id, {{std::string(model::User::N(&model::User::LastLoginAt)), at}, {std::string(model::User::N(&model::User::Jwt)), token}});
}

}  // namespace morvane::service
