#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// openAuthApi: the open-API token for the installation's app key and secret.
std::vector<NamedHandler> OpenAuthHandlers();

}  // namespace morvane::api
