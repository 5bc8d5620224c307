#include <boost/json/object.hpp>

#include <memory>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "middleware/middleware.hpp"
#include "model/response/envelope.hpp"
#include "request_context/open_auth.hpp"
#include "request_context/user_auth.hpp"
#include "request_context/client_address.hpp"
#include "model/response/language_files.hpp"

namespace morvane::middleware {

namespace {

// The signer of the configuration, kept per thread: copied again only when the
// configuration names another key or lifetime.
const service::JWT& Signer() {
  thread_local service::JWT signer;
  const auto& configured = GlobalConfig.JWT;
  if (signer.SigningKey != configured.SigningKey || signer.ExpiresTime != configured.ExpiresTime)
    signer = service::JWT::FromConfig();
  return signer;
}

// request::PresentedToken read in place (query "jwt" when present, else the
// header "x-jwt"): valid while the context lives.
std::string_view PresentedTokenIn(const web::Context& c) {
  // Looking for the key alone builds no table of the query; the table, which
  // keeps the value, only when the key is there.
  if (c.Query("jwt")) {
    const web::Values& query = c.QueryValues();
    if (auto it = query.find("jwt"); it != query.end() && !it->second.empty()) return it->second.front();
  }
  return c.GetHeader("x-jwt");
}

// Validates and renews the token; on a refusal writes the 401 answer, stops the
// chain and returns false. The claims and the user are shared with the caches
// that hold them, not copied.
bool GetUserByJwt(web::Context& c, std::shared_ptr<const model::User>& user,
                  std::shared_ptr<const service::CustomClaims>& claims) {
  const std::string_view token = PresentedTokenIn(c);
  const service::JWT& signer = Signer();
  if (service::Error err = service::ValidJwt(signer, token, claims, user)) {
    boost::json::object data;
    data["jwt"] = token;
    response::Write(c, response::FailWithUnAuth(std::move(data), err.message()));
    c.Abort();
    return false;
  }
  if (service::RenewalDue(*claims)) {
    if (auto renewed = service::UpdateNewJwt(signer, *claims, *user)) {
      request::SetRenewedJwt(c, *renewed);
      claims = std::make_shared<const service::CustomClaims>(std::move(renewed->claims));
    }
  }
  return true;
}

}  // namespace

web::Step Jwt() {
  return web::Step("Jwt", [](web::Context& c) {
    std::shared_ptr<const model::User> user;
    std::shared_ptr<const service::CustomClaims> claims;
    if (!GetUserByJwt(c, user, claims)) return;
    bool open_api = false;
    if (user->Username == service::kApiUsername) {
      // The connection's peer, or the client that a listed proxy names.
      const std::string peer = request::ClientAddress(c);
      if (!service::CheckApiIPAllow(peer)) {
        c.Set(request::kCtxClaims, std::move(claims));
        boost::json::object data;
        data["ip_not_allow"] = peer;
        // The language step runs after this one: the installation's language.
        response::Translator t = response::LanguageTranslator("");
        response::Write(c, response::FailWithUnAuth(std::move(data), t("BanIPAccess")));
        c.Abort();
        return;
      }
      open_api = true;
    }
    if (user->ID != 0) request::SetSignedIn(c, std::move(claims), std::move(user), open_api);
    else c.Set(request::kCtxClaims, std::move(claims));
  });
}

}  // namespace morvane::middleware
