#include "request_context/client_address.hpp"

#include <string_view>

#include "global/config.hpp"
#include "service/shared/client_address.hpp"
#include "web/context.hpp"

namespace morvane::request {

std::string ClientAddress(const web::Context& request) {
  if (GlobalConfig.System.TrustedProxies.empty()) return request.RemoteIP();
  // Several header lines of one name read as one list, in their order.
  auto joined = [&request](std::string_view name) {
    std::string out;
    for (std::string_view value : request.RequestHeaders().GetAll(name)) {
      if (!out.empty()) out += ',';
      out.append(value);
    }
    return out;
  };
  return service::ConfiguredClientAddress(request.RemoteIP(), joined("X-Forwarded-For"), joined("X-Real-IP"));
}

}  // namespace morvane::request
