#pragma once

// The Scrum view of a project: the backlog (open issues in no sprint), the
// issues of one sprint and the closed issues; moving an issue into one of
// them; and the manual order of each list, a stored list of issue ids that
// the browser rearranges by drag and drop (one per sprint and column order).
// The lists themselves come newest first, a sprint's in its chosen column
// order; the stored orders do not sort them.

#include <cstdint>
#include <string>
#include <vector>

#include "orm/query.hpp"
#include "records/issue.hpp"
#include "records/response/issue.hpp"
#include "service/caller.hpp"
#include "service/error.hpp"

namespace morvane::service {

// One caller's Scrum view; the caller's user id is 0 when nobody is signed in.
// Errors carry translation keys, or are the data-access errors themselves.
class ScrumLogic {
 public:
  explicit ScrumLogic(Caller who);

  Error GetBacklogIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out);
  Error GetClosedIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out);
  // The sprint's issues by `order_field` (an issue column, else id) and
  // `direction` (asc or desc, else desc); a column order other than the
  // sprint's stored one is stored on the sprint.
  Error GetSprintIssues(std::uint64_t project_id, std::uint64_t sprint_id, const std::string& order_field,
                        const std::string& direction, std::vector<response::IssueInfo>& out);

  // Takes the issue out of its sprint (reopening a closed issue as "pending")
  // and appends it to the backlog order.
  Error JoinBacklog(std::uint64_t project_id, std::uint64_t issue_id);
  // Closes the issue and appends it to the closed-list order.
  Error JoinClose(std::uint64_t project_id, std::uint64_t issue_id);
  // Puts the issue in the sprint; its status and the orders stay.
  Error JoinSprint(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id);

  // The moved issue placed between `prev_id` and `next_id` (0 at either end).
  Error UpdateBacklogWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                            std::uint64_t next_id);
  Error UpdateCloseWeight(std::uint64_t project_id, std::uint64_t issue_id, std::uint64_t prev_id,
                          std::uint64_t next_id);
  Error UpdateSprintWeight(std::uint64_t project_id, std::uint64_t sprint_id, std::uint64_t issue_id,
                           std::uint64_t prev_id, std::uint64_t next_id);

  // Places `id`: first when `prev_id` is 0, last when `next_id` is 0, else
  // right after `prev_id`; when the list lacks `prev_id` the id keeps its
  // place (or goes last when it was not listed).
  static std::vector<std::uint64_t> updateWeight(std::vector<std::uint64_t> list, std::uint64_t id,
                                                 std::uint64_t prev_id, std::uint64_t next_id);

  // The open issues of the project, and its closed issues.
  orm::From<model::Issue> GetBacklogTx(std::uint64_t project_id) const;
  orm::From<model::Issue> GetCloseTx(std::uint64_t project_id) const;

  std::uint64_t CurrentUserId;
  // Who the formatted issues are formatted for.
  Caller Who;
};

ScrumLogic GetScrumLogic(Caller who);

}  // namespace morvane::service
