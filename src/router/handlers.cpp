#include "router/router.hpp"

namespace morvane::router {

// Each handler area adds the call that binds its ids here.
void BindAllHandlers() {}

}  // namespace morvane::router
