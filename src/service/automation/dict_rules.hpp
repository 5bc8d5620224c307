#pragma once

// The rule definitions of the dictionary, each with its trigger templates.

#include <cstdint>
#include <vector>

#include "orm/error.hpp"
#include "records/dict.hpp"

namespace morvane::service {

orm::Error GetDictRules(std::vector<model::DictRule>& out);
orm::Error GetDictRule(std::uint64_t id, model::DictRule& out);

}  // namespace morvane::service
