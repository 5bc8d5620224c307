#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectApi's saved filters of a project: list, reorder, change, delete.
std::vector<NamedHandler> ProjectFilterHandlers();

}  // namespace morvane::api
