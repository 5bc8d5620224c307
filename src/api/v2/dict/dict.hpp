#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// dictApi's reads of the whole dictionary and of the rule definitions.
std::vector<NamedHandler> DictReadHandlers();

}  // namespace morvane::api
