#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's issue types, statuses, complexities, priorities and resolutions
// (list, entry, add, change, delete, reorder) and the status-flow diagram of
// an issue type by its key.
std::vector<NamedHandler> AdminIssueDictHandlers();

}  // namespace morvane::api
