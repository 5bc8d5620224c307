#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's saved filters: the signed-in user's own filters (list, one,
// create, change, delete) and the filters the user may use in one project.
std::vector<NamedHandler> UserFilterHandlers();

}  // namespace morvane::api
