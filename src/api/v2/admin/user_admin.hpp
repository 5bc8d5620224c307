#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The user administration of adminApi: the user list and one user, creating
// a user, changing one, setting a password, soft deletion, recovery and order.
std::vector<NamedHandler> UserAdminHandlers();

}  // namespace morvane::api
