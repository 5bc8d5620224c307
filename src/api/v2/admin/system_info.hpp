#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's system page: processor and memory use, and the machine's, program's and database's
// facts.
std::vector<NamedHandler> SystemInfoHandlers();

}  // namespace morvane::api
