#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's issue field definitions (list, one decoded, add, change, delete)
// and the field types (flat, by section, one).
std::vector<NamedHandler> AdminFieldHandlers();

}  // namespace morvane::api
