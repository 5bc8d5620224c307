#pragma once

#include <memory>

#include "web/context.hpp"

namespace morvane {
class Hub;
}

namespace morvane::api {

// GET "/ws": upgrades the request and admits the connection to the hub when the
// query parameter "jwt" is an accepted sign-in token (the open-API user's only
// from an allowed address); otherwise the connection gets the refusal message
// {"action":"auth","type":"error","message":"jwt error"} and is closed, on the
// server's loop. A user at the hub's cap of connections, or a hub at its
// overall cap, gets HTTP 429 with the envelope instead of the handshake.
void ServeWs(const std::shared_ptr<Hub>& hub, web::Context& c);

}  // namespace morvane::api
