#include "api/ws/serve_ws.hpp"

#include <chrono>
#include <string>

#include "api/kit.hpp"
#include "global/hub.hpp"
#include "service/account/jwt.hpp"
#include "service/account/open_auth.hpp"

namespace morvane::api {

void ServeWs(const std::shared_ptr<Hub>& hub, web::Context& c) {
  std::string token = c.Query("jwt").value_or("");
  std::string address = ClientAddress(c);
  std::weak_ptr<Hub> weak = hub;
  c.UpgradeWebSocket([token, address, weak](std::shared_ptr<web::WebSocket> conn) {
    service::CustomClaims claims;
    model::User user;
    std::shared_ptr<Hub> hub = weak.lock();
    bool accepted = hub && !token.empty() && !service::ValidJwt(service::JWT::FromConfig(), token, claims, user);
    if (accepted && user.Username == service::kApiUsername) accepted = service::CheckApiIPAllow(address);
    if (!accepted) {
      conn->WriteText(R"({"action":"auth","type":"error","message":"jwt error"})", std::chrono::seconds(5), nullptr);
      conn->Close();
      return;
    }
    hub->Connect(user.ID, std::move(conn));
  });
}

}  // namespace morvane::api
