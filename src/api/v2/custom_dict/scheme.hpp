#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The dictionaries a project defines for itself and their columns
// (customDictSchemeApi): list, read with entries and columns, name check,
// add, change, delete, and add, change and drop a column.
std::vector<NamedHandler> CustomDictSchemeHandlers();

}  // namespace morvane::api
