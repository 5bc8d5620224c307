#include "service/account/user_auth.hpp"

#include <mutex>
#include <shared_mutex>

#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/logger.hpp"
#include "service/account/login_limit.hpp"
#include "service/account/password.hpp"
#include "service/account/user_format.hpp"
#include "service/client_address.hpp"
#include "utils/digest.hpp"
#include "utils/translate.hpp"
#include "web/context.hpp"

namespace morvane::service {
namespace {

struct RoleCheckHolder {
  std::shared_mutex mutex;
  GlobalRoleCheck check;
};

RoleCheckHolder& RoleCheck() {
  static RoleCheckHolder holder;
  return holder;
}

// The one place where these operations turn a message key into text.
Error Translated(std::string_view key, std::string_view language) {
  std::string text = utils::Translate2(key, language);
  return Error(text.empty() ? std::string(key) : text);
}

}  // namespace

void SetGlobalRoleCheck(GlobalRoleCheck check) {
  std::unique_lock lock(RoleCheck().mutex);
  RoleCheck().check = std::move(check);
}

Error CheckLogin(LoginColumn column, std::string_view text, std::string_view password, std::string_view language,
                 std::string_view address, model::User& out) {
  out = model::User{};
  const bool by_email = column == LoginColumn::kEmail;
  if (LoginBlocked(address)) return Translated("PasswordError", language);
  model::User user;
  if (!text.empty() && text.size() <= kMaxLoginNameBytes) {
    auto dao = dao::GetUserMainDao();
    orm::Error err = by_email ? dao.GetFromEmail(std::string(text), user) : dao.GetFromUsername(std::string(text), user);
    if (err && !err.IsNotFound()) return Translated(by_email ? "EmailNotExist" : "UsernameNotExist", language);
    // The open-API user never signs in with a password, also not through a
    // name that the column's collation folds to "api".
    if (err || user.Username == kApiUsername) user = model::User{};
  }
  // An unknown user's empty hash costs one scrypt run like any other check.
  PasswordCheck check = CheckPassword(password, user.ID != 0 ? std::string_view(user.Password) : std::string_view());
  if (!check.match || user.ID == 0) {
    RecordLoginFailure(address);
    return Translated("PasswordError", language);
  }
  ClearLoginFailures(address);
  if (check.outdated) {
    std::string salted;
    if (!GeneratePassword(password, salted)) {
      if (orm::Error err = dao::GetUserMainDao().UpdateByMap(user.ID, {{"password", salted}}); !err)
        user.Password = salted;
      else if (auto logger = GlobalLogger)
        logger->Error("rewrite password hash failed:" + err.message(), {{"user_id", user.ID}});
    }
  }
  out = std::move(user);
  return {};
}

std::uint64_t UserAuth::GetUserID() const {
  const std::uint64_t* id = ctx_.Get(kCtxUserId);
  return id ? *id : 0;
}

bool UserAuth::IsApi() const {
  const std::string* flag = ctx_.Get(kCtxIsOpenApiLogin);
  return flag && *flag == "1";
}

bool UserAuth::IsAdmin() const {
  std::uint64_t id = GetUserID();
  std::shared_lock lock(RoleCheck().mutex);
  return RoleCheck().check && RoleCheck().check(id);
}

bool UserAuth::IsSuper() const { return IsApi() || IsAdmin(); }

Error UserAuth::GetUserRespByID(std::uint64_t id, response::UserFormatted& out) const {
  out = response::UserFormatted{};
  model::User user;
  orm::Error err = dao::GetUserMainDao().Get(id, user);
  if (err && !err.IsNotFound()) return Error(err.message());
  out = FormatUser(err ? model::User{} : user);
  return {};
}

Error UserAuth::CheckLoginByUsername(std::string_view username, std::string_view password, model::User& out) const {
  return CheckLogin(LoginColumn::kUsername, username, password, GetUserLang(ctx_), ClientAddress(ctx_), out);
}

Error UserAuth::CheckLoginByEmail(std::string_view email, std::string_view password, model::User& out) const {
  return CheckLogin(LoginColumn::kEmail, email, password, GetUserLang(ctx_), ClientAddress(ctx_), out);
}

void UserAuth::SetAutoLoginCookie(const model::User&) const {
  // A random value: nothing reads it back, and it reveals nothing of the user.
  std::optional<std::string> wanted = ctx_.PostForm("auto_login");
  std::string value = wanted && !wanted->empty() ? utils::RandomHex(16) : std::string();
  const Session& session = GlobalConfig.Session;
  std::string cookie = std::string(kAutoLoginCookie) + "=" + value;
  cookie += "; Path=" + (session.Path.empty() ? std::string("/") : session.Path);
  if (!session.DoMain.empty()) cookie += "; Domain=" + session.DoMain;
  cookie += "; Max-Age=" + std::to_string(kAutoLoginMaxAge) + "; HttpOnly; SameSite=Lax";
  if (ctx_.IsTls() || GlobalConfig.SSL.EnableSSL) cookie += "; Secure";
  ctx_.AddHeader("Set-Cookie", cookie);
}

Error UserAuth::Logout(const model::User& user) const {
  std::string token = PresentedToken(ctx_);
  ctx_.Erase(kCtxClaims);
  ctx_.Set(kCtxIsLogin, false);
  ctx_.Set(kCtxUserId, std::uint64_t(0));
  ctx_.Erase(kCtxUserInfo);
  ctx_.Set(kCtxIsOpenApiLogin, std::string("0"));
  return SignOut(user.ID, token);
}

UserAuth GetUserAuth(web::Context& request) { return UserAuth(request); }

std::string GetUserLang(const web::Context& request) {
  const std::string* lang = request.Get(kCtxLanguage);
  return lang && !lang->empty() ? *lang : std::string("en");
}

std::string PresentedToken(const web::Context& request) {
  if (std::optional<std::string> query = request.Query("jwt")) return *query;
  return std::string(request.GetHeader("x-jwt"));
}

void SetSignedIn(web::Context& request, CustomClaims claims, model::User user, bool open_api) {
  request.Set(kCtxClaims, std::move(claims));
  request.Set(kCtxUserId, user.ID);
  request.Set(kCtxIsLogin, true);
  request.Set(kCtxUserLanguage, user.Language);
  request.Set(kCtxUserInfo, std::move(user));
  request.Set(kCtxIsOpenApiLogin, std::string(open_api ? "1" : "0"));
}

void SetRenewedJwt(web::Context& request, const RenewedJwt& renewed) {
  request.SetHeader(kNewJwtHeader, renewed.token);
  request.SetHeader(kNewExpiresAtHeader, std::to_string(renewed.expires_at));
  request.Set(kCtxClaims, renewed.claims);
}

}  // namespace morvane::service
