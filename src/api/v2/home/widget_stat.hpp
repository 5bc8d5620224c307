#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// widgetApi: the issue statistics of one project or sprint that the home
// page's widgets show.
std::vector<NamedHandler> WidgetStatHandlers();

}  // namespace morvane::api
