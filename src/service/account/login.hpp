#pragma once

// Who is calling: the view of one request's context that handlers, the event
// publication and the assistant use, and the sign-in operations that work on a
// request (password checks, the auto-login cookie, sign-out).
//
// Context values of a signed-in request, as the token check stores them:
//   "user_id"           std::uint64_t          absent on public routes
//   "is_login"          bool
//   "user_info"         model::User
//   "user_language"     std::string
//   "is_open_api_login" std::string            "1" for the open-API user, else "0" or absent
//   "claims"            service::CustomClaims
//   "i18n-language"     std::string            set by the language check

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/response/common.hpp"
#include "records/user.hpp"
#include "service/error.hpp"
#include "service/account/jwt.hpp"
#include "utils/request.hpp"
#include "web/context_key.hpp"

namespace web {
class Context;
}

namespace morvane::service {

inline constexpr const web::ContextKey<std::uint64_t>& kCtxUserId = utils::kUserId;
inline constexpr web::ContextKey<bool> kCtxIsLogin{"is_login"};
inline constexpr web::ContextKey<model::User> kCtxUserInfo{"user_info"};
inline constexpr web::ContextKey<std::string> kCtxUserLanguage{"user_language"};
inline constexpr web::ContextKey<std::string> kCtxIsOpenApiLogin{"is_open_api_login"};
inline constexpr web::ContextKey<CustomClaims> kCtxClaims{"claims"};
inline constexpr const web::ContextKey<std::string>& kCtxLanguage = utils::kLanguage;

inline constexpr std::string_view kAutoLoginCookie = "auto_login";
inline constexpr std::int64_t kAutoLoginMaxAge = 604800;
// The longest user name or e-mail address looked up (the columns' width).
inline constexpr std::size_t kMaxLoginNameBytes = 255;

// Whether the user holds at least one global role. The permission service
// installs its check at start; without one nobody is an administrator.
using GlobalRoleCheck = std::function<bool(std::uint64_t user_id)>;
void SetGlobalRoleCheck(GlobalRoleCheck check);

enum class LoginColumn { kUsername, kEmail };

// The password check of the sign-in form, without a request: the user whose
// column equals the text, when the password gives its stored hash. A stored hash
// of the older form is rewritten in the salted form. Failures are counted per
// client address and, past the limit, refused; every refusal of a user or
// password is the translated "PasswordError" (a failed read: "UsernameNotExist"
// or "EmailNotExist"), and a wrong password and an unknown user take the same
// time.
Error CheckLogin(LoginColumn column, std::string_view text, std::string_view password, std::string_view language,
                 std::string_view address, model::User& out);

// The view of one request.
class UserAuth {
 public:
  explicit UserAuth(web::Context& request) : ctx_(request) {}

  std::uint64_t GetUserID() const;
  bool IsApi() const;
  bool IsAdmin() const;
  bool IsSuper() const;
  // The formatted user with the id; an empty one for no such user; on a read
  // failure an empty one and the error.
  Error GetUserRespByID(std::uint64_t id, response::UserFormatted& out) const;

  Error CheckLoginByUsername(std::string_view username, std::string_view password, model::User& out) const;
  Error CheckLoginByEmail(std::string_view email, std::string_view password, model::User& out) const;

  // Sets the cookie "auto_login": a random value when the posted form field
  // "auto_login" is not empty, else empty; 7 days, HttpOnly, SameSite=Lax, and
  // Secure over TLS.
  void SetAutoLoginCookie(const model::User& user) const;

  // Clears the caller from the context and signs the user out everywhere
  // (SignOut with the token this request presented).
  Error Logout(const model::User& user) const;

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
// moves its values in).
void SetSignedIn(web::Context& request, CustomClaims claims, model::User user, bool open_api);

// Hands a renewed token to the client in kNewJwtHeader and kNewExpiresAtHeader
// and makes its claims the request's.
void SetRenewedJwt(web::Context& request, const RenewedJwt& renewed);

}  // namespace morvane::service
