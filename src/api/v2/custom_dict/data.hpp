#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The entries of a project's own dictionary (customDictDataApi): list, read,
// add, change, delete and order.
std::vector<NamedHandler> CustomDictDataHandlers();

}  // namespace morvane::api
