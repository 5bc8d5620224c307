#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// issueApi's parent and subtask links: one issue's parent, one parent for
// several issues, subtasks added one at a time or several at once, and a
// subtask detached.
std::vector<NamedHandler> IssueLinkHandlers();

}  // namespace morvane::api
