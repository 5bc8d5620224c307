#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectAutorunApi: a project's scheduled jobs (list, one job, create, change, delete).
std::vector<NamedHandler> JobHandlers();

}  // namespace morvane::api
