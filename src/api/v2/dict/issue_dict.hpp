#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// dictApi's issue dictionaries (types, description templates, statuses,
// priorities, resolutions, fields, field types, complexities and the rule
// templates written below "dict/flows") and the status-flow diagrams of the
// issue types below "dict/state_flow".
std::vector<NamedHandler> DictIssueHandlers();

}  // namespace morvane::api
