#pragma once

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

// issueCommentApi: an issue's comments, the replies of one comment, adding a
// comment or reply and deleting one's own comment.
std::vector<NamedHandler> IssueCommentHandlers();

}  // namespace morvane::api
