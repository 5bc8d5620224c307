#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// protocolApi's example answers and restfulApi's echoes (dev and test only).
std::vector<NamedHandler> DemoHandlers();

}  // namespace morvane::api
