#pragma once

// The condition methods of project rule flows. A condition record of a flow
// names a method and gives a field, an operator and a value; the methods test
// the issue, project or user of the event that fired the rule, or the time.
//
// The field must be a column of the queried table and the value is always a
// bound parameter. "Current" methods restrict their query to the event's own
// issue, project or user, so that a condition never holds because some other
// row of the table matches.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orm/query.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The argument of a condition method.
struct FilterArg {
  std::string Type;                 // the method's name
  std::uint64_t ObjectID = 0;
  std::uint64_t CurrentIssueID = 0;    // the issue of the event that fired the rule
  std::uint64_t CurrentProjectID = 0;  // the rule's project
  std::uint64_t CurrentUserID = 0;     // the user whose change fired the rule
  std::string Field;                // the column to test
  std::string Opt;                  // the operator
  std::string Value;                // the value to compare with
};

// The argument as one line of text (JSON with the keys "type", "object_id", ...).
std::string FilterArgText(const FilterArg& arg);

// The clause of `arg` on the table of `meta`: by the operator "like %...%", "=",
// "in", "not in" (the value without whitespace, split at ","), "regexp" or
// "regexp ^...$". Empty for any other operator and for a field that is not a
// column of the table.
orm::Cond FilterCond(const orm::RecordMeta& meta, const FilterArg& arg);

class Condition {
 public:
  // The argument of the last call.
  FilterArg Param;

  // Calls the method of that name: "AnyIssueMatch", "CurrentIssueMatch",
  // "CurrentProjectMatch", "CurrentUserMatch" or "CurrentTimeMatch". Any other
  // name: the error " InvokeMethod Conditions  <name> no found!" and false.
  std::pair<utils::Error, bool> InvokeConditionMethod(std::string_view name, const FilterArg& arg);

  // Whether an issue of the current project (every project when it is 0)
  // passes the filter.
  std::pair<utils::Error, bool> AnyIssueMatch(const FilterArg& arg);
  // Whether the current issue passes the filter (false for issue 0).
  std::pair<utils::Error, bool> CurrentIssueMatch(const FilterArg& arg);
  // Whether the current project passes the filter (false for project 0).
  std::pair<utils::Error, bool> CurrentProjectMatch(const FilterArg& arg);
  // Whether the current user passes the filter on the user table (false for
  // user 0).
  std::pair<utils::Error, bool> CurrentUserMatch(const FilterArg& arg);
  // The current time against the value in Unix seconds: ">" later, "<" earlier;
  // any other operator is false.
  std::pair<utils::Error, bool> CurrentTimeMatch(const FilterArg& arg);

  // The method of the first argument with that argument alone; false for none.
  std::pair<utils::Error, bool> FiltersMatch(const std::vector<FilterArg>& args);
};

}  // namespace morvane::service
