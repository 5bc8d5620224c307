#pragma once

// Issues that users follow to keep them in view: one follow row per user and
// issue that was followed (a second follow adds a second row; an unfollow
// removes them all). Following changes nothing on the issue row.

#include <cstdint>
#include <string>
#include <vector>

#include "records/issue.hpp"
#include "records/response/issue.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_presenter.hpp"

namespace morvane::service {

// The user's follows in `order` (a follow column, a blank and "asc" or
// "desc"; newest follow first when empty), each with its issue formatted for
// the caller, or an empty issue when it cannot be read any more. A failed read
// of the follows gives an empty list and its error.
Error GetUserFollows(const IssueCaller& caller, std::uint64_t user_id, const std::string& order,
                     std::vector<response::UserFollowResponse>& out);

// Adds the follow row of the user and issue, unless the user follows it
// already; `row` is the stored row.
Error UserFollowIssue(std::uint64_t user_id, std::uint64_t issue_id, model::IssueFollow* row = nullptr);
// One follow row per listed issue, in order (an issue already followed keeps
// its row); failures are logged and skipped. Returns the ids whose follow
// could not be stored.
std::vector<std::uint64_t> BatchFollowIssues(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids);
// Which of the issues the user follows, each once; an issue that was deleted
// since it was followed is still among them.
Error FollowedAmong(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids,
                    std::vector<std::uint64_t>& out);
// Removes the user's follow rows of the issue (none there: no error). A user
// or issue id of 0 removes nothing.
Error UserUnFollowIssue(std::uint64_t user_id, std::uint64_t issue_id);
// Removes the user's follow rows of the listed issues in one statement.
Error UserBatchUnFollowIssue(std::uint64_t user_id, const std::vector<std::uint64_t>& issue_ids);

}  // namespace morvane::service
