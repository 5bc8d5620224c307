/*
 * Builds each issue statement on the session it is handed and gives back that statement's error
 * unchanged. Values are bound to "?" marks, while the orderings and the group column travel as SQL
 * text, so callers pass only names written in code.
 */
#include "service/issue/issue_rows.hpp"

#include "orm/query.hpp"

namespace morvane::service {

orm::Error ReadIssueById(orm::Session& s, std::uint64_t id, model::Issue& out) {
  return s.Model<model::Issue>().Where("id = ?", id).First(out);
}

orm::Error ReadProjectIssues(orm::Session& s, std::uint64_t project_id, std::optional<std::uint64_t> sprint_id,
                             const std::string& first_order, const std::string& then_order,
                             std::vector<model::Issue>& out) {
  auto q = s.Model<model::Issue>();
  q.Where("project_id = ?", project_id);
  // An absent sprint leaves the whole project in, whereas a present 0 still filters, on sprint_id
  // = 0.
  if (sprint_id) q.Where("sprint_id = ?", *sprint_id);
  return q.Order(first_order).Order(then_order).Find(out);
}

orm::Error ReadSubtasksInGroup(orm::Session& s, std::uint64_t project_id, std::uint64_t master_id,
                               const std::string& group_column, std::uint64_t group_id,
                               std::vector<model::Issue>& out) {
  auto q = s.Model<model::Issue>();
  q.Where("project_id = ?", project_id).Where("master_id = ?", master_id);
  // A mark binds a value, not a column name, so the name is joined into the text: "module_id" with
  // 7 gives "module_id = ?" bound to 7. A group_id of 0 means no group filter, not the group 0.
  if (group_id && !group_column.empty()) q.Where(group_column + " = ?", group_id);
  return q.Order("plan_start_date_time asc").Order("id asc").Find(out);
}

orm::Error ReadChildrenOf(orm::Session& s, std::uint64_t project_id, const std::vector<std::uint64_t>& parent_ids,
                          std::vector<model::Issue>& out) {
  // One level only: deeper descendants take another call with the ids found here. No ordering is
  // set, so callers can't rely on the order of the rows.
  return s.Model<model::Issue>()
      .Where("project_id = ?", project_id)
      .Where("master_id IN (?)", orm::In(parent_ids))
      .Find(out);
}

orm::Error UpdateIssueColumns(orm::Session& s, std::uint64_t id, const orm::Map& values) {
  return s.Model<model::Issue>().Where("id = ?", id).Update(values);
}

orm::Error UpdateIssuesColumns(orm::Session& s, const std::vector<std::uint64_t>& ids, const orm::Map& values) {
  // Every listed issue gets the same values; rows that need different ones take separate calls.
  return s.Model<model::Issue>().Where("id IN (?)", orm::In(ids)).Update(values);
}

}  // namespace morvane::service
