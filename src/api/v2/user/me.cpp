// userApi: the signed-in user's own account. Profile and avatar changes renew
// the cached user list and push it to every browser; a password change ends
// the user's other sessions; a sign-out ends every token of the user.

#include "api/v2/user/me.hpp"

#include "dao/user.hpp"
#include "global/hub.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/request/account.hpp"
#include "service/column_values.hpp"
#include "service/project/dict_cache.hpp"
#include "service/account/permission.hpp"
#include "service/account/user_account.hpp"
#include "service/account/user_auth.hpp"
#include "service/account/user_format.hpp"
#include "service/account/user_session.hpp"

namespace morvane::api {
namespace {

void LogError(std::string_view message, const Fields& fields = {}) {
  if (auto logger = GlobalLogger) logger->Error(message, fields);
}

std::string MapText(const boost::json::object& map) { return orm::json::Serialize(boost::json::value(map)); }

Answer Succeeded(web::Context& c, boost::json::value data = boost::json::object()) {
  return response::Result(response::kRetOk, std::move(data), Lang(c)("Succeeded"));
}

Answer AuthInvalid() { return utils::Error::Key("AuthInvalid"); }

// Reloads the cached users and pushes them to every connected browser.
void SyncDictUsers() {
  service::LoadDictUsers();
  if (!GlobalHub) return;
  boost::json::array users;
  if (auto list = service::GetDict().Users) {
    for (auto& user : *list) {
      DropSecrets(user);
      users.push_back(orm::json::Put(user));
    }
  }
  GlobalHub->Broadcast(boost::json::object{{"type", "SyncDict"}, {"action", "users"}, {"param", std::move(users)}});
}

// Writes the change map to the user's row (the update stamp too), then syncs
// the cached users.
Answer WriteProfile(web::Context& c, std::uint64_t user_id, const boost::json::object& map) {
  std::optional<orm::Map> columns = UserColumns(map);
  if (!columns) return ParamError();
  if (orm::Error err = dao::GetUserMainDao().UpdateByMap(user_id, *columns)) {
    LogError("dao.GetUserMainDao().UpdateByMap err :" + err.message(),
             {{"user_id", user_id}, Field::Json("updateMap", MapText(map))});
    return ServerErrorWithMsg(err.message());
  }
  SyncDictUsers();
  return Succeeded(c, map);
}

Answer Get(web::Context& c) {
  const std::uint64_t user_id = UserId(c);
  if (user_id == 0) return AuthInvalid();
  model::User user;
  if (orm::Error err = dao::GetUserMainDao().Get(user_id, user)) {
    LogError("dao.GetUserMainDao().Get err :" + err.message(), {{"user_id", user_id}});
    return ServerErrorWithMsg(err.message());
  }
  response::UserFormatted out = service::FormatUser(user);
  DropSecrets(out);
  out.GlobalPerms = service::GetUserGlobalPerms(user_id);
  return Succeeded(c, orm::json::Put(out));
}

Answer PatchProfileAvatar(web::Context& c) {
  const std::uint64_t user_id = UserId(c);
  if (user_id == 0) return AuthInvalid();
  model::request::ChangeAvatarStruct in;
  if (std::string err = ShouldBind(c, in); !err.empty()) return ParamError(err);
  if (utils::Error err = Validate(c, in)) return err;
  if (!AvatarAllowed(in.Avatar)) return ParamError("avatar");
  boost::json::object map{{"avatar", in.Avatar}};
  return WriteProfile(c, user_id, map);
}

Answer PatchProfile(web::Context& c) {
  binding::PostMap posted = GetPostMapInterface(c);
  if (!posted.ok()) return ParamError(posted.error);
  const std::uint64_t user_id = UserId(c);
  if (user_id == 0) return AuthInvalid();
  boost::json::object& map = ValidField<model::request::Profile>(posted.values);
  if (const boost::json::value* avatar = map.if_contains("avatar");
      avatar && avatar->is_string() && !AvatarAllowed(avatar->as_string())) {
    return ParamError("avatar");
  }
  return WriteProfile(c, user_id, map);
}

Answer ChangePassword(web::Context& c) {
  const std::uint64_t user_id = UserId(c);
  if (user_id == 0) return AuthInvalid();
  model::User user;
  if (dao::GetUserMainDao().Get(user_id, user) || user.ID == 0) return utils::Error::Key("UserIDNotExist");
  model::request::ChangePassword in;
  // A body that cannot be bound keeps what was bound; the record has no rules.
  ShouldBind(c, in);
  if (utils::Error err = Validate(c, in)) return err;
  if (service::Error err = service::ChangePassword(user, in.Password, in.NewPassword)) {
    LogError("ChangePassword err " + err.message());
    return utils::Error::Key("ServerError");
  }
  // The new password ends the user's other sessions; this browser goes on
  // with the fresh token it receives as a renewal.
  service::RenewedJwt fresh;
  if (service::Error err = service::RestartSessions(user, fresh)) {
    LogError("ChangePassword sessions err " + err.message(), {{"user_id", user_id}});
    return utils::Error::Key("ServerError");
  }
  service::SetRenewedJwt(c, fresh);
  return response::Ok(Lang(c));
}

Answer Logout(web::Context& c) {
  const std::uint64_t user_id = UserId(c);
  if (user_id == 0) return AuthInvalid();
  model::User user;
  if (dao::GetUserMainDao().Get(user_id, user) || user.ID == 0) return utils::Error::Key("UserIDNotExist");
  if (service::Error err = service::GetUserAuth(c).Logout(user)) {
    LogError("service.GetUserAuth(c).Logout err :" + err.message(), {{"user_id", user_id}});
    return ServerErrorWithMsg(err.message());
  }
  return Succeeded(c);
}

}  // namespace

void DropSecrets(model::User& user) {
  user.Password.clear();
  user.Jwt.clear();
  user.IosToken.clear();
  user.AndroidToken.clear();
  user.LogoutAt = 0;
}

bool AvatarAllowed(std::string_view avatar) {
  if (avatar.find("://") != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= avatar.size()) {
    std::size_t end = avatar.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = avatar.size();
    if (avatar.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<orm::Map> UserColumns(const boost::json::object& values) { return service::ColumnValues(values); }

std::vector<NamedHandler> UserMeHandlers() {
  return {{"userApi.Get", Get},
          {"userApi.PatchProfileAvatar", PatchProfileAvatar},
          {"userApi.PatchProfile", PatchProfile},
          {"userApi.ChangePassword", ChangePassword},
          {"userApi.Logout", Logout}};
}

}  // namespace morvane::api
