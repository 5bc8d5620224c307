#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectIssueLayoutApi: a project's issue form layouts (read, tabs, fields,
// field order).
std::vector<NamedHandler> ProjectIssueFormHandlers();

}  // namespace morvane::api
