#include "api/ws/serve_ws.hpp"

#include <string>

#include "api/kit.hpp"
#include "global/hub.hpp"
#include "service/account/jwt.hpp"
#include "service/account/open_auth.hpp"

namespace morvane::api {

namespace {

constexpr const char* kRefusal = R"({"action":"auth","type":"error","message":"jwt error"})";

}  // namespace

void ServeWs(const std::shared_ptr<Hub>& hub, web::Context& c) {
  // The token is checked before the upgrade: a refused connection gets its
  // message and its close on the server's loop, and holds no thread.
  const std::string token = c.Query("jwt").value_or("");
  service::CustomClaims claims;
  model::User user;
  bool accepted = hub && !token.empty() && !service::ValidJwt(service::JWT::FromConfig(), token, claims, user);
  if (accepted && user.Username == service::kApiUsername) accepted = service::CheckApiIPAllow(ClientAddress(c));
  if (!accepted) {
    c.RefuseWebSocket(kRefusal);
    return;
  }
  // Each open connection holds a thread: the hub admits a user, and all
  // users together, up to its caps, and refuses the handshake beyond them.
  Hub::Admission admitted = hub->Admit(user.ID);
  if (!admitted.seat) {
    Respond(c, utils::Error::Key(admitted.user_full ? "TooManyUserConnections" : "TooManyConnections",
                                 utils::Error::kRetTooMany)
                   .WithParam("num", std::to_string(admitted.limit)));
    return;
  }
  std::weak_ptr<Hub> weak = hub;
  c.UpgradeWebSocket([weak, id = user.ID, seat = std::move(admitted.seat)](std::shared_ptr<web::WebSocket> conn) {
    std::shared_ptr<Hub> open = weak.lock();
    if (!open) {
      conn->Close();
      return;
    }
    open->Connect(id, std::move(conn), seat);
  });
}

}  // namespace morvane::api
