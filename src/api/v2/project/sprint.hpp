#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// sprintApi: a project's sprints (list, one sprint, create, change, delete,
// the name check and the reorder).
std::vector<NamedHandler> SprintHandlers();

}  // namespace morvane::api
