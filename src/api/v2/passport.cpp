// passportApi: the captcha, the public basic settings and the sign-in; and
// validatorApi's demonstration of the validation messages.

#include "api/v2/passport.hpp"

#include "global/log.hpp"
#include "global/logger.hpp"
#include "records/request/account.hpp"
#include "records/request/common.hpp"
#include "records/response/account.hpp"
#include "service/account/captcha.hpp"
#include "service/shared/clock.hpp"
#include "service/account/jwt.hpp"
#include "service/account/login.hpp"
#include "service/account/user_account.hpp"
#include "service/shared/user_format.hpp"
#include "service/account/user_profile.hpp"
#include "service/shared/setting.hpp"
#include "utils/mail.hpp"

namespace morvane::api {
namespace {

Answer Captcha(web::Context&) {
  response::CaptchaInfo info;
  // GetCaptcha fills both fields of the answer. The client sends the id back with its solution,
  // and Login hands the two to VerifyCaptcha.
  if (utils::Error err = service::GetCaptcha(info.CaptchaId, info.PicPath)) return Failed(err, Cause::kHidden);
  return OkWith(std::move(info));
}

Answer GetsByBasic(web::Context&) {
  service::SettingsMap settings;
  if (orm::Error err = service::FetchModuleSettings("basic", settings)) return response::FailWithMessage(err.message());
  boost::json::object data;
  // Settings are copied without a filter, so whatever FetchModuleSettings returns for "basic"
  // appears in this answer.
  for (const auto& [key, value] : settings) data[key] = value;
  return OkWithValue(std::move(data));
}

// The checks run in a fixed order: the form, the application's status, the captcha, the reserved
// name and last the password. Only after all of them are the cookie, the token, the sign-in record
// and the event made.
Answer Login(web::Context& c) {
  // A body that cannot be bound leaves the record empty, which validation refuses.
  auto bound = Bind<model::request::Login>(c, {From::kBody, OnBadInput::kParamError, false});
  model::request::Login in = bound ? std::move(*bound) : model::request::Login{};
  if (utils::Error err = Validate(c, in)) return err;
  if (service::StoredSetting("status") != "1") return Refusal("AppStatusOff");
  // The captcha is verified only while the setting is "1"; with any other value the posted captcha
  // fields are not looked at.
  if (service::StoredSetting("login_require_captcha") == "1" && !service::VerifyCaptcha(in.CaptchaId, in.Captcha)) {
    return Refusal("VerifyCodeError");
  }
  // Refused before the password check, so this account cannot sign in here even with the right
  // password.
  if (in.Username == service::kApiUsername) {
    LogError("Uer name " + in.Username + " not allow!");
    return Refusal("AuthInvalid");
  }
  // The form of the name picks the column: one that reads as an email address is looked up as an
  // email, any other as a username.
  const service::LoginColumn column =
      utils::IsEmailValid(in.Username) ? service::LoginColumn::kEmail : service::LoginColumn::kUsername;
  model::User user;
  if (utils::Error checked =
          service::CheckLogin(column, in.Username, in.Password, Language(c), ClientAddress(c), user)) {
    // The cause goes to the log only; the client gets the same refusal whatever made CheckLogin
    // fail.
    LogError("userAuth.CheckLoginByUsername err:" + checked.message());
    return Refusal("PasswordError");
  }
  SetAutoLoginCookie(c, user);
  std::string token;
  std::int64_t expires_at = 0;
  if (utils::Error err = service::SignJwt(user, token, expires_at)) {
    if (auto logger = GlobalLogger) logger->Error("SignJwt failed", {{"err", err.message()}});
    return response::FailWithMessage(err.message());
  }
  // One clock reading serves the stored record and the user in memory, so the event and the answer
  // below carry the time that was recorded.
  const std::int64_t now = service::Now();
  service::RecordSignIn(user.ID, token, now);
  user.LastLoginAt = now;

  // The event's head is the user who signed in, not the request's caller.
  Publish(c, event::PassportLogin{}, user);

  response::LoginResponse out = service::FormatUserInfo(user);
  out.Token = std::move(token);
  out.ExpiresAt = expires_at;
  return SuccessWith("LoginOk", std::move(out));
}

Answer TestI18n(web::Context& c) {
  // Validates a default-constructed record, not the request's input, so the request affects only
  // how the messages are given.
  if (utils::Error err = Validate(c, model::Person{})) return err;
  return Ok();
}

}  // namespace

std::vector<NamedHandler> PassportHandlers() {
  return {{"passportApi.Captcha", Captcha},
          {"passportApi.GetsByBasic", GetsByBasic},
          {"passportApi.Login", Login},
          {"validatorApi.TestI18n", TestI18n}};
}

}  // namespace morvane::api
