#pragma once

// The address of the client behind a request (service/shared/client_address.hpp says
// whose forwarding headers are believed).

#include <string>

namespace web {
class Context;
}

namespace morvane::request {

// The client address of the request under GlobalConfig.System.TrustedProxies.
std::string ClientAddress(const web::Context& request);

}  // namespace morvane::request
