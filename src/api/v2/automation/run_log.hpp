#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectTriggerLogApi and projectAutorunLogApi: the logs of a project's trigger and scheduled-job runs (a page,
// delete by ids, delete a trigger's or job's rows).
std::vector<NamedHandler> RunLogHandlers();

}  // namespace morvane::api
