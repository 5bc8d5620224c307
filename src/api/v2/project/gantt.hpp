#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// ganttApi: a project's Gantt chart with the user's and the project's
// settings, issues added above or under a row, the moves of rows, and the
// dependencies of an issue.
std::vector<NamedHandler> GanttHandlers();

}  // namespace morvane::api
