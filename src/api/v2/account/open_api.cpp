// openAuthApi: outside programs exchange the installation's app key and app
// secret for a token of the built-in user "api". The settings are read as they
// are now, so a changed key counts at once.

#include "api/v2/account/open_api.hpp"

#include "service/account/open_auth.hpp"

namespace morvane::api {
namespace {

Answer GetAccessToken(web::Context& c) {
  service::AccessTokenResult issued = service::IssueAccessToken(c.Param("app_key"), c.Param("app_secret"),
                                                                ClientAddress(c));
  if (issued.refusal == "OpenAuth.GetAccessTokenErr") {
    return utils::Error::Key(issued.refusal).Detail(issued.detail, ":");
  }
  if (!issued.refusal.empty()) return Refusal(issued.refusal);
  return OkWithValue(boost::json::value(issued.token));
}

}  // namespace

std::vector<NamedHandler> OpenAuthHandlers() { return {{"openAuthApi.GetAccessToken", GetAccessToken}}; }

}  // namespace morvane::api
