#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// adminApi's global issue form layouts (read, replace) and their tabs (list,
// add, change, delete).
std::vector<NamedHandler> AdminIssueFormHandlers();

}  // namespace morvane::api
