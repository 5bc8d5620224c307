#pragma once

// The fixed lists of formatted issues outside the table view: the issues
// assigned to the caller (all, or only those in an undone status), those
// assigned to another member, those the caller assists on, the subtasks of an
// issue down to three levels, and every issue of a project (the export).
//
// None reports a failure: a failed read gives an empty list (and total 0).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/request/issue_query.hpp"
#include "records/response/issue.hpp"
#include "service/issue/issue_presenter.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The issue search box of a project's views: at most 10 issues whose number or
// summary contains the keyword (as a LIKE pattern, so "%" matches every
// issue), of the type and in the module and sprint when given, in the named
// project, else in the caller's projects (every project for an unrestricted
// caller). A named project that is not one of the caller's is refused
// ("NoProjectPermission"), as is a failed read.
struct IssueAutocompleteQuery {
  std::string keyword;
  std::string type_key;
  std::optional<std::uint64_t> module_id, sprint_id, project_id;
};
utils::Error IssueAutocomplete(const Caller& caller, const IssueAutocompleteQuery& query,
                               std::vector<response::IssueInfo>& out);

// The projects in which the user holds a role, each once.
std::vector<std::uint64_t> UserProjectIds(std::uint64_t user_id);

// A page of the user's assigned issues and the count over all pages. "order"
// names the column and "sort" the direction; the page is sorted only when
// "sort" is given (a direction other than "asc" or "desc" is taken as "desc",
// a column that is not an allowed issue column as "id").
void GetAssignedMeIssues(const IssueCaller& caller, std::uint64_t user_id, const model::UserAssignMeQuery& query,
                         std::int64_t& total, std::vector<response::IssueInfo>& list);
// The same for the issues in a status the dictionary marks undone.
void GetAssignedMeUnDoneIssues(const IssueCaller& caller, std::uint64_t user_id,
                               const model::UserAssignMeUndoneQuery& query, std::int64_t& total,
                               std::vector<response::IssueInfo>& list);

// Takes the formatted issues of a list batch after batch as they are read;
// false stops the reading (the client went away).
using IssueBatches = std::function<bool(std::vector<response::IssueInfo>&)>;

// The member's assigned issues in the viewer's projects, newest first.
std::vector<response::IssueInfo> GetMemberAssigned(const IssueCaller& caller, std::uint64_t viewer_id,
                                                   std::uint64_t member_id);
// The same list handed over `batch` issues at a time, each batch read and
// formatted when the one before it has been taken: a list of any length is
// held one batch at a time. A failed read is returned (the batches before it
// were handed over).
utils::Error GetMemberAssigned(const IssueCaller& caller, std::uint64_t viewer_id, std::uint64_t member_id,
                               const IssueBatches& sink, std::size_t batch = 200);
// The issues the user assists on.
std::vector<response::IssueInfo> GetMyAssistantIssues(const IssueCaller& caller, std::uint64_t user_id);
// The subtasks of the issue that lie in its project, newest first, each with
// its own subtasks, down to three levels below a call with depth 0.
std::vector<response::IssueSubtaskTree> GetSubtask(const IssueCaller& caller, const model::Issue& issue, int depth);
// Every issue of the project, unpaged.
std::vector<response::IssueInfo> GetProjectAllIssues(const IssueCaller& caller, std::uint64_t project_id);

}  // namespace morvane::service
