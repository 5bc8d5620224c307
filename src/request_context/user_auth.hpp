#pragma once

// Who is calling: the view of one request's context that the permission
// steps and the handler kit use, and the sign-in operations that work on a
// request (the auto-login cookie, sign-out, a renewed token).
//
// Context values of a signed-in request, as the token check stores them:
//   "user_id"           std::uint64_t          absent on public routes
//   "is_login"          bool
//   "user_info"         std::shared_ptr<const model::User>, the row as held in memory
//   "user_language"     std::string
//   "is_open_api_login" std::string            "1" for the open-API user, else "0" or absent
//   "claims"            std::shared_ptr<const service::CustomClaims>
//   "i18n-language"     std::string            set by the language check

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/user.hpp"
#include "service/account/jwt.hpp"
#include "service/shared/error.hpp"
#include "utils/request.hpp"
#include "web/context_key.hpp"

namespace web {
class Context;
}

namespace morvane::request {

inline constexpr const web::ContextKey<std::uint64_t>& kCtxUserId = utils::kUserId;
inline constexpr web::ContextKey<bool> kCtxIsLogin{"is_login"};
inline constexpr web::ContextKey<std::shared_ptr<const model::User>> kCtxUserInfo{"user_info"};
inline constexpr web::ContextKey<std::string> kCtxUserLanguage{"user_language"};
inline constexpr web::ContextKey<std::string> kCtxIsOpenApiLogin{"is_open_api_login"};
inline constexpr web::ContextKey<std::shared_ptr<const service::CustomClaims>> kCtxClaims{"claims"};
inline constexpr const web::ContextKey<std::string>& kCtxLanguage = utils::kLanguage;

inline constexpr std::string_view kAutoLoginCookie = "auto_login";
inline constexpr std::int64_t kAutoLoginMaxAge = 604800;

// The view of one request.
class UserAuth {
 public:
  explicit UserAuth(web::Context& request) : ctx_(request) {}

  std::uint64_t GetUserID() const;
  bool IsApi() const;
  // Whether the signed-in user holds at least one global role.
  bool IsAdmin() const;

  // Sets the cookie "auto_login": a random value when the posted form field
  // "auto_login" is not empty, else empty; 7 days, HttpOnly, SameSite=Lax, and
  // Secure over TLS.
  void SetAutoLoginCookie(const model::User& user) const;

  // Clears the caller from the context and signs the user out everywhere
  // (service::SignOut with the token this request presented).
  service::Error Logout(const model::User& user) const;

 private:
  web::Context& ctx_;
};

UserAuth GetUserAuth(web::Context& request);

// "i18n-language" when it is a non-empty text, else "en".
std::string GetUserLang(const web::Context& request);

// The token a request presents: the query parameter "jwt" when the request has
// one, else the header "x-jwt".
std::string PresentedToken(const web::Context& request);

// Stores a checked caller in the context under the keys above (the token check
// hands its shared values on; neither is changed afterwards).
void SetSignedIn(web::Context& request, std::shared_ptr<const service::CustomClaims> claims,
                 std::shared_ptr<const model::User> user, bool open_api);
void SetSignedIn(web::Context& request, service::CustomClaims claims, model::User user, bool open_api);

// Hands a renewed token to the client in kNewJwtHeader and kNewExpiresAtHeader
// and makes its claims the request's.
void SetRenewedJwt(web::Context& request, const service::RenewedJwt& renewed);

}  // namespace morvane::request
