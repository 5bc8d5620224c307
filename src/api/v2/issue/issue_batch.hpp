#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// issueApi's work on several issues at once (moving them to another project,
// restoring them from the recycle bin, one change for all, mailing links to
// them), the removal of one attachment, and the hook that publishes a fixed
// batch change.
std::vector<NamedHandler> IssueBatchHandlers();

}  // namespace morvane::api
