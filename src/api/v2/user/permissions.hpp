#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi: the permission keys the signed-in user holds, globally and in one project.
std::vector<NamedHandler> UserPermissionHandlers();

}  // namespace morvane::api
