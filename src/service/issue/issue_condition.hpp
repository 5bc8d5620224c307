#pragma once

// The issue condition language: a JSON tree of condition nodes (posted as
// "filters_json", stored in saved filters, template filters and board columns)
// turned into one SQL condition on the issue table with bound values.
//
// Only the column (from the fixed list of issue columns), the operator (from a
// fixed table) and the AND/OR structure shape the SQL text; every operand is a
// bound parameter, bound as text. Nodes within a list are joined by " AND " or
// " OR " without added parentheses, so the database's precedence applies
// (a OR b AND c is a OR (b AND c)); a group that yields two or more conditions
// is parenthesised. Stored filters depend on this shape.
//
// This file needs nothing but the standard library and Boost.JSON, so that the
// fuzz target can build it alone; issue_query.hpp puts it on the mapper.

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::service {

// The issue columns a condition or a caller-chosen sort column may name, in
// the issue record's field order. Comparison is exact and case-sensitive.
const std::vector<std::string>& IssueFieldNames();
bool IsIssueField(std::string_view name);

// A node of the tree, with the fields that shape the SQL. "group": an empty
// list makes a leaf, a list of nodes a group; absent or null, the node is
// ignored.
struct ConditionNode {
  std::string logic;
  std::string name;
  std::string op;
  std::string value;
  std::optional<std::vector<ConditionNode>> group;
};

// Limits on what a client may send: nesting of groups (the top list is depth
// 1), elements of one IN list, and nodes of the whole tree. Beyond any of them
// the tree is refused as a parameter error.
inline constexpr std::size_t kConditionMaxDepth = 32;
inline constexpr std::size_t kConditionMaxInItems = 1000;
inline constexpr std::size_t kConditionMaxNodes = 2000;

// Decodes a JSON list of nodes. Types are strict: every text key must hold a
// string ("value": 5 is refused), the two unsigned keys unsigned numbers,
// "is_group" an integer, "group" a list or null; unknown keys are ignored. The
// empty text and "null" decode as no nodes. False, with the reason in
// `error`, when the text is not such a list or exceeds the limits above.
bool DecodeConditions(std::string_view json, std::vector<ConditionNode>& out, std::string& error);
bool DecodeConditions(const boost::json::value& json, std::vector<ConditionNode>& out, std::string& error);

// The value macros' lookups. The two lists are the ids of the issues the user
// follows and assists on; a lookup returns false when it failed, and the macro
// text then stays the value.
struct ConditionContext {
  std::uint64_t user_id = 0;
  std::function<bool(std::vector<std::uint64_t>&)> following;
  std::function<bool(std::vector<std::uint64_t>&)> assisting;
};

// A condition with its bound values, one value per "?". Empty when the tree
// yields nothing, which leaves the caller's query unchanged.
struct ConditionFragment {
  std::string sql;
  std::vector<std::string> params;
  bool empty() const { return sql.empty(); }
};

// Translates the tree. Nodes that cannot be used (unknown column or operator,
// empty value, no "group") are skipped; false, with the reason in `error`,
// only when the tree exceeds the limits above.
bool BuildConditionFragment(const std::vector<ConditionNode>& nodes, const ConditionContext& context,
                            ConditionFragment& out, std::string& error);

}  // namespace morvane::service
