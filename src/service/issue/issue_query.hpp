#pragma once

// The issue condition language on the mapper: a condition tree (as posted in
// "filters_json" or stored in a JsonCondition column) as one condition for a
// query on the issue table, which the caller ANDs to its own restrictions (so
// an "or" in the tree never widens them). The value macros "@MyFollowing@" and
// "@MyAssist@" read the user's followed and assisted issues.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/query.hpp"
#include "records/column_types.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_condition.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The nodes of decoded records; a tree deeper than kConditionMaxDepth is
// refused with the "ParamError" answer.
utils::Error ToConditionNodes(const std::vector<model::IssueCondition>& tree, std::vector<ConditionNode>& out);

// The lookups of the value macros for `user_id`, through the data-access objects.
ConditionContext IssueConditionContext(std::uint64_t user_id);

// The tree's condition (empty when it yields nothing). A tree beyond the
// limits, or a text that does not decode as a list of conditions, is the
// "ParamError" answer. A regular expression the database refuses fails the
// query that carries the condition, not this call.
utils::Error IssueConditionCond(const std::vector<ConditionNode>& tree, std::uint64_t user_id, orm::Cond& out);
utils::Error IssueConditionCond(const std::vector<model::IssueCondition>& tree, std::uint64_t user_id,
                                orm::Cond& out);
utils::Error IssueConditionCond(std::string_view filters_json, std::uint64_t user_id, orm::Cond& out);

// The same tree's condition as its text and bound values (empty when it
// yields nothing), and that fragment as a condition.
utils::Error IssueConditionFragment(const std::vector<model::IssueCondition>& tree, std::uint64_t user_id,
                                    ConditionFragment& out);
orm::Cond IssueConditionCond(ConditionFragment fragment);

// A read of issue rows under conditions of the caller (none: every row): the
// text conditions written in code with one value per "?", then the condition
// tree; first the checked sorts, then the orderings written in code; at most
// `limit` rows (negative: no limit).
struct IssueRowsRead {
  struct Text {
    std::string condition;
    std::vector<orm::Value> values;
  };
  std::vector<Text> texts;
  orm::Cond where;
  std::vector<orm::Sort> sorts;
  std::vector<std::string> orders;
  std::int64_t limit = -1;
};
orm::Error ReadIssueRows(const IssueRowsRead& read, std::vector<model::Issue>& out);
// The number of rows that the read's conditions find (its orders and limit
// are not used).
orm::Error CountIssueRows(const IssueRowsRead& read, std::int64_t& n);
// The result columns (columns, aggregates) of the rows that the read's
// conditions find, grouped by the column, one call of `on_row` per group.
orm::Error AggregateIssueRows(const IssueRowsRead& read, const orm::Column& group_by,
                              const std::vector<orm::Selected>& items, const orm::RowFn& on_row);

}  // namespace morvane::service
