#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// issueApi's workbook: a project's issues as an xlsx download, and issues
// imported from an uploaded xlsx or JSON file.
std::vector<NamedHandler> IssueWorkbookHandlers();

}  // namespace morvane::api
