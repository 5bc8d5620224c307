#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// boardApi and columnApi: a project's Kanban boards, their columns with the
// issues of each, card moves and the column order.
std::vector<NamedHandler> BoardHandlers();

}  // namespace morvane::api
