#pragma once

// Saved filters as their users list them: the filters a user owns, and the
// filters a user may use in one project (those shared with the user first,
// then the user's own).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/issue.hpp"
#include "service/error.hpp"

namespace morvane::service {

// The owner's filters (of every project when project_id is 0) with their
// project names and creation texts. "sort" names the column, "order" the
// direction: neither gives id descending; only a direction, id in it; only a
// column, ascending. A column that is not one of the filter table's is taken
// as "id", a direction other than "asc" or "desc" as "desc". `read` is not used.
Error GetUserFilters(std::uint64_t user_id, std::uint64_t project_id, std::string_view order, std::string_view sort,
                     std::int64_t read, std::vector<model::IssueFilter>& out);

// The filters of the project that the user may use, in the ordering ("col dir"
// over the filter table's columns): first those of other users shared with
// the whole project or with the user's id, then the user's own.
Error GetUserProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::string& ordering,
                            std::vector<model::IssueFilter>& out);

// The label ids of a category of labels, which the table view filters by;
// empty when the category cannot be read. (Its data-access header cannot
// share a unit with the membership and per-project dictionary ones.)
std::vector<std::uint64_t> CategoryLabelIds(std::uint64_t category_id);

}  // namespace morvane::service
