#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// The administration's preview of the projects' own dictionaries while an
// issue field is defined (adminApi): a project's dictionaries, one
// dictionary's columns, and its entries with a value in one column.
std::vector<NamedHandler> CustomDictPreviewHandlers();

}  // namespace morvane::api
