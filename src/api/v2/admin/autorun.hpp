#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's system-wide scheduled-job records: the list, one record, creating, changing and
// deleting them.
std::vector<NamedHandler> AutorunHandlers();

}  // namespace morvane::api
