#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The global roles of adminApi: the catalogue of global keys, the roles with
// their holders and keys, creating, changing and deleting a role, and who holds it.
std::vector<NamedHandler> GlobalRoleHandlers();

}  // namespace morvane::api
