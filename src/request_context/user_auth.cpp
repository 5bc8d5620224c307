/*
 * Stores, reads and clears the caller of a request through typed context keys. SetSignedIn writes
 * the values that GetUserID, IsApi and IsAdmin read; before it, a context without those values
 * gives 0 and false. Logout resets them, and SetRenewedJwt replaces only the claims.
 */
#include "request_context/user_auth.hpp"

#include <optional>

#include "global/config.hpp"
#include "service/shared/permission.hpp"
#include "utils/digest.hpp"
#include "web/context.hpp"

namespace morvane::request {

std::uint64_t UserAuth::GetUserID() const {
  const std::uint64_t* id = ctx_.Get(kCtxUserId);
  return id ? *id : 0;
}

bool UserAuth::IsApi() const {
  const std::string* flag = ctx_.Get(kCtxIsOpenApiLogin);
  return flag && *flag == "1";
}

bool UserAuth::IsAdmin() const {
  const std::uint64_t id = GetUserID();
  // The check for 0 comes first, so no role lookup is made for a request without a user.
  return id != 0 && service::IsPermissionGlobalRole(id);
}

void UserAuth::SetAutoLoginCookie(const model::User&) const {
  // A random value: nothing reads it back, and it reveals nothing of the user.
  std::optional<std::string> wanted = ctx_.PostForm("auto_login");
  // The cookie is sent in either case: without the form field its empty value replaces one that
  // the browser kept from an earlier sign-in.
  std::string value = wanted && !wanted->empty() ? utils::RandomHex(16) : std::string();
  const Session& session = GlobalConfig.Session;
  std::string cookie = std::string(kAutoLoginCookie) + "=" + value;
  cookie += "; Path=" + (session.Path.empty() ? std::string("/") : session.Path);
  if (!session.DoMain.empty()) cookie += "; Domain=" + session.DoMain;
  cookie += "; Max-Age=" + std::to_string(kAutoLoginMaxAge) + "; HttpOnly; SameSite=Lax";
  // The setting alone is enough for Secure, even when this connection itself is not TLS.
  if (ctx_.IsTls() || GlobalConfig.SSL.EnableSSL) cookie += "; Secure";
  ctx_.AddHeader("Set-Cookie", cookie);
}

service::Error UserAuth::Logout(const model::User& user) const {
  std::string token = PresentedToken(ctx_);
  // The context is cleared before SignOut, so the rest of the request sees no signed-in user even
  // if SignOut returns an error.
  ctx_.Erase(kCtxClaims);
  ctx_.Set(kCtxIsLogin, false);
  ctx_.Set(kCtxUserId, std::uint64_t(0));
  ctx_.Erase(kCtxUserInfo);
  ctx_.Set(kCtxIsOpenApiLogin, std::string("0"));
  return service::SignOut(user.ID, token);
}

UserAuth GetUserAuth(web::Context& request) { return UserAuth(request); }

std::string GetUserLang(const web::Context& request) {
  const std::string* lang = request.Get(kCtxLanguage);
  return lang && !lang->empty() ? *lang : std::string("en");
}

std::string PresentedToken(const web::Context& request) {
  // Presence decides here as well: an empty "jwt" in the query hides the header's token.
  if (std::optional<std::string> query = request.Query("jwt")) return *query;
  return std::string(request.GetHeader("x-jwt"));
}

void SetSignedIn(web::Context& request, std::shared_ptr<const service::CustomClaims> claims,
                 std::shared_ptr<const model::User> user, bool open_api) {
  // The user pointer must not be null. It is moved into the context only after its ID and Language
  // are read, as the moved-from pointer would be empty.
  request.Set(kCtxClaims, std::move(claims));
  request.Set(kCtxUserId, user->ID);
  request.Set(kCtxIsLogin, true);
  request.Set(kCtxUserLanguage, user->Language);
  request.Set(kCtxUserInfo, std::move(user));
  request.Set(kCtxIsOpenApiLogin, std::string(open_api ? "1" : "0"));
}

// Takes values, wraps them in shared pointers and passes them to the overload above.
void SetSignedIn(web::Context& request, service::CustomClaims claims, model::User user, bool open_api) {
  SetSignedIn(request, std::make_shared<const service::CustomClaims>(std::move(claims)),
              std::make_shared<const model::User>(std::move(user)), open_api);
}

void SetRenewedJwt(web::Context& request, const service::RenewedJwt& renewed) {
  request.SetHeader(service::kNewJwtHeader, renewed.token);
  request.SetHeader(service::kNewExpiresAtHeader, std::to_string(renewed.expires_at));
  // Later steps of this request then see the renewed claims; the stored user and id stay as they
  // were.
  request.Set(kCtxClaims, std::make_shared<const service::CustomClaims>(renewed.claims));
}

}  // namespace morvane::request
