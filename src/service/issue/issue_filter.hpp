#pragma once

// Saved filters as their users list them: the filters a user owns, and the
// filters a user may use in one project (those shared with the user first,
// then the user's own).

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/issue.hpp"
#include "records/request/issue_query.hpp"
#include "service/shared/error.hpp"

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
// the whole project or with the user's id, then the user's own. A user who
// cannot see the project is shared none.
Error GetUserProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::string& ordering,
                            std::vector<model::IssueFilter>& out);

// ---- writing saved filters

// Creates the caller's filter from the body: the caller is its owner; its
// project, name, description, sharing, conditions and orders are the body's
// (the rest starts at its defaults). `stored` is the row as stored.
Error AddUserFilter(std::uint64_t user_id, const model::UserFilter& body, model::IssueFilter& stored);

// Changes the filter by the posted keys, which the caller has reduced to the
// accepted ones; the update stamp is written as well. "conditions" and
// "orders" must be lists of conditions and sort fields (or the JSON text of
// one), else "ParamError"; "filter" (the key of the project's form) names the
// conditions too. They are stored, and given in `written`, as their JSON
// text; the other keys as posted. Fails with "ServerErrorWithMsg" when the
// write fails.
Error ChangeFilter(std::uint64_t filter_id, const boost::json::object& posted,
                   std::map<std::string, boost::json::value>& written);

// Removes the filter's row; `rows` is the number of rows removed.
Error DeleteFilter(std::uint64_t filter_id, std::int64_t& rows);

// ---- a project's filters

// The filters of the project that the user may see, by "order_weight" then
// "id", both descending: the project's own (no owner), the user's own, and
// those others share with the whole project or with the user.
Error GetProjectFilters(std::uint64_t user_id, std::uint64_t project_id, std::vector<model::IssueFilter>& out);

// Writes "order_weight" 10000 - k to the filter at place k of `ids` (an id
// given twice keeps its last place), in one transaction. Every id must be one
// of the filters GetProjectFilters gives the user, else "ParamError" and
// nothing is written. `out` is that list, in its order, with the new weights.
Error ReorderProjectFilters(std::uint64_t user_id, std::uint64_t project_id, const std::vector<std::uint64_t>& ids,
                            std::vector<model::IssueFilter>& out);

// The label ids of a category of labels, which the table view filters by;
// empty when the category cannot be read. (Its data-access header cannot
// share a unit with the membership and per-project dictionary ones.)
std::vector<std::uint64_t> CategoryLabelIds(std::uint64_t category_id);

}  // namespace morvane::service
