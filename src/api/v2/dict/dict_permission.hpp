#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// dictApi's permission keys: every global and project key, and the keys that
// one user holds globally or in one project.
std::vector<NamedHandler> DictPermissionHandlers();

}  // namespace morvane::api
