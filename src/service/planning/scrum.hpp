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

#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/response/issue.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The Scrum view for one caller. Errors carry translation keys ("ParamError",
// "DataNotFound", "ServerErrorWithMsg" with the database's message).
class ScrumLogic {
 public:
  explicit ScrumLogic(Caller caller);

  Error GetBacklogIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out);
  Error GetClosedIssues(std::uint64_t project_id, std::vector<response::IssueInfo>& out);
  // The sprint's issues by `order_field` (an issue column, else id) and
  // `direction` (asc or desc, else desc), then newest first; the column order
  // is stored on the sprint when it differs from the one it holds.
  Error GetSprintIssues(std::uint64_t project_id, std::uint64_t sprint_id, const std::string& order_field,
                        const std::string& direction, std::vector<response::IssueInfo>& out);

  // Each join changes the issue and appends it to the end of the list's
  // order (listed once) in one transaction; the order's row is made when the
  // list has none.
  // Takes the issue out of its sprint (reopening a closed issue as "pending").
  Error JoinBacklog(std::uint64_t project_id, std::uint64_t issue_id);
  // Closes the issue.
  Error JoinClose(std::uint64_t project_id, std::uint64_t issue_id);
  // Puts the issue in the sprint (its status stays); the order is the
  // sprint's for its current column order.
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

  Caller caller;
};

ScrumLogic GetScrumLogic(const Caller& caller);

// The key of a sprint's manual order for its column order ("id-desc").
std::string SprintOrderKey(const model::ProjectSprint& sprint);

}  // namespace morvane::service
