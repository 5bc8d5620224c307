#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// issueApi's reads (the table, subtask and grouped views, one issue, its
// subtask tree, the search box) and writes (create, change and delete, one
// at a time and in batches).
std::vector<NamedHandler> IssueHandlers();

}  // namespace morvane::api
