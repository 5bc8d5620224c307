#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// projectRuleApi and projectRuleTriggerApi: a project's rules (list, one rule, create, change, delete) and the
// triggers under a rule (list, one trigger, create, change, delete).
std::vector<NamedHandler> RuleHandlers();

}  // namespace morvane::api
