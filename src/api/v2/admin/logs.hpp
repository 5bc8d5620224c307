#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's operation records and slow-query log.
std::vector<NamedHandler> AdminLogHandlers();

}  // namespace morvane::api
