#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's plugin register: the list, one plugin, creating, changing and deleting one.
std::vector<NamedHandler> PluginAdminHandlers();

}  // namespace morvane::api
