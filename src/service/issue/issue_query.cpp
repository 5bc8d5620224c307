/*
 * Turns a condition tree into one condition on the issue table and runs the row, count and grouped
 * reads that can carry it. JSON text is decoded straight into ConditionNode values, while stored
 * records are copied into them first; BuildConditionFragment then makes SQL text and bound values
 * from the nodes, which are wrapped as a raw orm::Cond. A caller places that condition in
 * IssueRowsRead, and the three reads at the end start from the same filtered query.
 */
#include "service/issue/issue_query.hpp"

#include <string>
#include <utility>

#include "dao/issue_side.hpp"
#include "global/database.hpp"

namespace morvane::service {

namespace {

utils::Error ParamError(std::string why) { return utils::Error::Key("ParamError").Detail(std::move(why), " : "); }

// Copies one level and recurses into groups, the top level being depth 1. Emptiness is tested
// before depth, so a condition at level kConditionMaxDepth may still carry an empty group, but not
// a filled one. On false, `out` holds a partial copy that the caller has to drop.
bool Nodes(const std::vector<model::IssueCondition>& tree, std::size_t depth, std::vector<ConditionNode>& out) {
  if (!tree.empty() && depth > kConditionMaxDepth) return false;
  out.reserve(tree.size());
  for (const model::IssueCondition& c : tree) {
    ConditionNode n{c.Logic, c.Name, c.Operator, c.Value, std::nullopt};
    // A group that is present but empty stays distinct from no group: it becomes an engaged, empty
    // vector instead of nullopt.
    if (c.Group) {
      n.group.emplace();
      if (!Nodes(*c.Group, depth + 1, *n.group)) return false;
    }
    out.push_back(std::move(n));
  }
  return true;
}

}  // namespace

utils::Error ToConditionNodes(const std::vector<model::IssueCondition>& tree, std::vector<ConditionNode>& out) {
  out.clear();
  if (Nodes(tree, 1, out)) return {};
  out.clear();
  return ParamError("condition tree deeper than " + std::to_string(kConditionMaxDepth));
}

ConditionContext IssueConditionContext(std::uint64_t user_id) {
  ConditionContext c;
  c.user_id = user_id;
  // The lookup runs when the callback is invoked, not here. The id is captured by value, so the
  // context can outlive this call; the negation makes true mean that the read succeeded.
  c.following = [user_id](std::vector<std::uint64_t>& ids) {
    return !dao::GetIssueFollowDao().GetIdArrByUserID(user_id, ids);
  };
  c.assisting = [user_id](std::vector<std::uint64_t>& ids) {
    return !dao::GetIssueAssistantDao().GetIdArrByUserID(user_id, ids);
  };
  return c;
}

// Values keep the order of the fragment's parameters, because they are bound to the SQL text by
// position.
orm::Cond IssueConditionCond(ConditionFragment f) {
  if (f.empty()) return {};
  std::vector<orm::Value> values;
  values.reserve(f.params.size());
  for (std::string& p : f.params) values.emplace_back(std::move(p));
  return orm::Cond::Raw(std::move(f.sql), std::move(values));
}

utils::Error IssueConditionCond(const std::vector<ConditionNode>& tree, std::uint64_t user_id, orm::Cond& out) {
  // On failure `out` stays empty, which restricts nothing when used in a query, so the returned
  // error must be checked first.
  out = {};
  ConditionFragment f;
  std::string why;
  if (!BuildConditionFragment(tree, IssueConditionContext(user_id), f, why)) return ParamError(std::move(why));
  out = IssueConditionCond(std::move(f));
  return {};
}

utils::Error IssueConditionFragment(const std::vector<model::IssueCondition>& tree, std::uint64_t user_id,
                                    ConditionFragment& out) {
  out = {};
  std::vector<ConditionNode> nodes;
  if (utils::Error e = ToConditionNodes(tree, nodes)) return e;
  std::string why;
  if (!BuildConditionFragment(nodes, IssueConditionContext(user_id), out, why)) return ParamError(std::move(why));
  return {};
}

utils::Error IssueConditionCond(const std::vector<model::IssueCondition>& tree, std::uint64_t user_id,
                                orm::Cond& out) {
  out = {};
  ConditionFragment f;
  if (utils::Error e = IssueConditionFragment(tree, user_id, f)) return e;
  out = IssueConditionCond(std::move(f));
  return {};
}

utils::Error IssueConditionCond(std::string_view filters_json, std::uint64_t user_id, orm::Cond& out) {
  out = {};
  std::vector<ConditionNode> nodes;
  std::string why;
  if (!DecodeConditions(filters_json, nodes, why)) return ParamError(std::move(why));
  return IssueConditionCond(nodes, user_id, out);
}

namespace {

// The issue table under the read's conditions.
orm::From<model::Issue> IssueRowsQuery(const IssueRowsRead& read) {
  auto q = orm::From<model::Issue>(*GlobalDB);
  for (const auto& text : read.texts) q.Query::Where(text.condition, text.values);
  if (!read.where.empty()) q.Where(read.where);
  return q;
}

}  // namespace

orm::Error ReadIssueRows(const IssueRowsRead& read, std::vector<model::Issue>& out) {
  auto q = IssueRowsQuery(read);
  // Sorts come before the coded orders, so the latter only decide between rows that the sorts
  // leave equal.
  if (!read.sorts.empty()) q.OrderBy(read.sorts);
  for (const auto& order : read.orders) q.Order(order);
  // Zero is passed on as a real limit; only a negative value leaves the read unbounded.
  if (read.limit >= 0) q.Limit(read.limit);
  return q.Find(out);
}

orm::Error CountIssueRows(const IssueRowsRead& read, std::int64_t& n) { return IssueRowsQuery(read).Count(n); }

orm::Error AggregateIssueRows(const IssueRowsRead& read, const orm::Column& group_by,
                              const std::vector<orm::Selected>& items, const orm::RowFn& on_row) {
  auto q = IssueRowsQuery(read);
  q.GroupBy(group_by);
  return q.Aggregate(items, on_row);
}

}  // namespace morvane::service
