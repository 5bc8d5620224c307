#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectApi's list, one project, creation from a template, change and deletion.
std::vector<NamedHandler> ProjectHandlers();

}  // namespace morvane::api
