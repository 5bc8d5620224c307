#pragma once

// The assistant's endpoints: the streamed chat, chat sessions, AI settings
// and models, and the three fixed-model demo endpoints.

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

std::vector<NamedHandler> AiHandlers();

}  // namespace morvane::api
