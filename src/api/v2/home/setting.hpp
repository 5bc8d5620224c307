#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// userApi's personal settings of the browser client, the user's options in
// one project and the display fields of the user's issue table there.
std::vector<NamedHandler> HomeSettingHandlers();

}  // namespace morvane::api
