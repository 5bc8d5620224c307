#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's AI providers and models.
std::vector<NamedHandler> AiAdminHandlers();

}  // namespace morvane::api
