#pragma once

// The issue views of a project's issue list: the paged table (narrowed by a
// keyword, a category of labels and a condition tree, with the rows just
// before and after the page), the subtask tree and the sprint or module
// groups, and the count of a saved filter's issues.
//
// The sort column comes from the allowed issue columns and the direction is
// "asc" or "desc"; both are checked before anything is read. Ties of the sort
// column are broken by the issue id in the same direction, so that pages of
// one ordering never share or skip a row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/query.hpp"
#include "records/issue.hpp"
#include "records/request/issue_query.hpp"
#include "records/response/issue.hpp"
#include "service/shared/error.hpp"
#include "service/issue/issue_presenter.hpp"

namespace morvane::service {

// An issue column by name (checked against the record where it is used).
orm::Column IssueColumn(std::string_view name);

// The page sizes the table serves; any other size is served as 20.
inline constexpr std::int64_t kTablePageSizes[] = {10, 20, 50, 100, 200, 500, 1000};
std::int64_t TablePageSize(std::uint64_t requested);

// The checked sort of the issue views: the column in lower case ("id" when
// empty) must be an allowed issue column and the direction in lower case
// ("desc" when empty) "asc" or "desc"; otherwise the "ParamError" answer with
// ": order_by not allow" or ": sort not allow".
Error IssueViewSort(std::string_view order_by, std::string_view sort, orm::Sort& out);

// Orders the query by the checked sort, then by id in the same direction.
void OrderIssues(orm::From<model::Issue>& query, const orm::Sort& sort);

// The per-request query context of the issue views.
class IssueQuery {
 public:
  IssueCaller Caller;
  std::uint64_t ProjectId = 0;
  model::IssueQuery QueryObj;
  model::IssueSubtaskViewQuery SubtaskViewQueryObj;
  model::IssueGroupViewQuery GroupViewQueryObj;
  // The project's option row as the last view's formatting read it, so that
  // the rest of the request (the display fields) does not read it again;
  // nothing before a view formatted its rows.
  mutable std::optional<model::ProjectOption> Option;

  // The table view; the display fields are left for the handler.
  Error GetsByTableViewFilter(response::TableViewIssues& out) const;
  // The issues of the context's project that the saved filter's conditions
  // select; 0 without a project or when the count fails (logged).
  std::int64_t GetCountByFilter(const model::IssueFilter& filter) const;

  // The subtask view: every issue of the project (or of the sprint that
  // "data_range" names) under its parent, to any depth.
  Error GetsBySubtaskViewFilter(std::vector<response::IssueSubtaskTree>& out);
  // The group view: the project's sprints or modules with their issues.
  Error GetsByGroupViewFilter(std::vector<response::IssueGroup>& out);
  // The rows of both tree views, from QueryObj's "data_range", "order_by" and "sort".
  Error getIssuesByFilter(std::vector<model::Issue>& out) const;
};

// A context for the caller, on the caller's project.
IssueQuery GetIssueQuery(const IssueCaller& caller);

}  // namespace morvane::service
