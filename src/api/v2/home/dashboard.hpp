#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's home page: the signed-in user's dashboards and the widgets placed
// on the home page.
std::vector<NamedHandler> HomeDashboardHandlers();

}  // namespace morvane::api
