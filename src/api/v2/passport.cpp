// passportApi: the captcha, the public basic settings and the sign-in; and
// validatorApi's demonstration of the validation messages.

#include "api/v2/passport.hpp"

#include "dao/setting.hpp"
#include "dao/user.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "records/request/account.hpp"
#include "records/request/common.hpp"
#include "records/response/account.hpp"
#include "service/account/captcha.hpp"
#include "service/account/clock.hpp"
#include "service/account/jwt.hpp"
#include "service/account/permission.hpp"
#include "service/setting.hpp"
#include "service/account/user_auth.hpp"
#include "service/account/user_format.hpp"
#include "utils/datetime.hpp"
#include "utils/mail.hpp"

namespace morvane::api {
namespace {

void LogError(std::string_view message) {
  if (auto logger = GlobalLogger) logger->Error(message);
}

std::string SettingValue(const std::string& key) {
  std::string value;
  dao::GetMainSettingDao().GetValue(key, value);
  return value;
}

Answer Captcha(web::Context& c) {
  response::CaptchaInfo info;
  if (service::GetCaptcha(info.CaptchaId, info.PicPath)) return response::Fail(Lang(c));
  return OkWith(info, c);
}

Answer GetsByBasic(web::Context& c) {
  dao::SettingMap settings;
  if (orm::Error err = dao::GetMainSettingDao().GetsByModule("basic", settings)) {
    return response::FailWithMessage(err.message());
  }
  boost::json::object data;
  for (const auto& [key, value] : settings) data[key] = value;
  return response::OkWithData(std::move(data), Lang(c));
}

// The sign-in answer of a user: the presented user with the global keys and
// the creation time as text.
response::LoginResponse FormatUserInfo(const model::User& user) {
  response::LoginResponse out;
  out.User = service::FormatUser(user);
  out.User.GlobalPerms = service::GetUserGlobalPerms(user.ID);
  out.CreateTimeText = utils::GetFormatDateTime(user.CreatedAt, service::Setting("datetime_format"));
  return out;
}

Answer Login(web::Context& c) {
  model::request::Login in;
  // A body that cannot be bound leaves the record empty, which validation refuses.
  if (!ShouldBind(c, in).empty()) in = model::request::Login{};
  if (utils::Error err = Validate(c, in)) return err;
  if (SettingValue("status") != "1") return utils::Error::Key("AppStatusOff");
  if (SettingValue("login_require_captcha") == "1" && !service::VerifyCaptcha(in.CaptchaId, in.Captcha)) {
    return utils::Error::Key("VerifyCodeError");
  }
  if (in.Username == service::kApiUsername) {
    LogError("Uer name " + in.Username + " not allow!");
    return utils::Error::Key("AuthInvalid");
  }
  service::UserAuth auth(c);
  model::User user;
  utils::Error checked = utils::IsEmailValid(in.Username) ? auth.CheckLoginByEmail(in.Username, in.Password, user)
                                                          : auth.CheckLoginByUsername(in.Username, in.Password, user);
  if (checked) {
    LogError("userAuth.CheckLoginByUsername err:" + checked.message());
    return utils::Error::Key("PasswordError");
  }
  auth.SetAutoLoginCookie(user);
  std::string token;
  std::int64_t expires_at = 0;
  if (utils::Error err = service::SignJwt(user, token, expires_at)) {
    if (auto logger = GlobalLogger) logger->Error("SignJwt failed", {{"err", err.message()}});
    return response::FailWithMessage(err.message());
  }
  const std::int64_t now = service::Now();
  dao::GetUserMainDao().UpdateByMap(
      user.ID, {{std::string(model::User::N(&model::User::LastLoginAt)), now}, {std::string(model::User::N(&model::User::Jwt)), token}});
  user.LastLoginAt = now;

  event::UserPayload payload;
  payload.CurrentUserId = user.ID;
  payload.CurrentUser = service::FormatUser(user);
  event::Trigger(event::PassportLogin{}, std::move(payload), Snapshot(c));

  response::LoginResponse out = FormatUserInfo(user);
  out.Token = std::move(token);
  out.ExpiresAt = expires_at;
  return response::Result(response::kRetOk, orm::json::Put(out), Lang(c)("LoginOk"));
}

Answer TestI18n(web::Context& c) {
  if (utils::Error err = Validate(c, model::Person{})) return err;
  return response::Ok(Lang(c));
}

}  // namespace

std::vector<NamedHandler> PassportHandlers() {
  return {{"passportApi.Captcha", Captcha},
          {"passportApi.GetsByBasic", GetsByBasic},
          {"passportApi.Login", Login},
          {"validatorApi.TestI18n", TestI18n}};
}

}  // namespace morvane::api
