#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The roles of a project (projectRoleApi): list and read with members and
// permissions, name check, add, change, delete, reorder, and users joining
// or leaving a role.
std::vector<NamedHandler> ProjectRoleHandlers();

}  // namespace morvane::api
