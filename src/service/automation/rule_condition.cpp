/*
 * Answers whether one filter holds. For rows, it turns field, operator and value into a query
 * clause, adds a restriction to the event's own row or project and counts the matches; for time,
 * it compares the clock with the value. InvokeConditionMethod picks the method by name, and the
 * row methods pass their record type and restriction to Matches, which gets its clause from
 * FilterCond. The returned error marks an unusable condition, the flag tells whether it holds.
 */
#include "service/automation/rule_condition.hpp"

#include <boost/json/object.hpp>

#include <charconv>
#include <cstdio>

#include "global/database.hpp"
#include "orm/db.hpp"
#include "orm/json.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/user.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"

namespace morvane::service {
namespace {

// Whether some row of T passes the argument's filter and the restriction.
template <class T>
std::pair<utils::Error, bool> Matches(const FilterArg& arg, const orm::Cond& restriction) {
  // An empty clause must stop here: left out, the count would run on the restriction alone and
  // hold whenever the current row exists.
  orm::Cond filter = FilterCond(T::Meta(), arg);
  if (filter.empty()) return {utils::Error("service.Conditions filter is empty "), false};
  if (!GlobalDB) return {utils::Error(), false};
  std::int64_t n = 0;
  orm::From<T> q(*GlobalDB);
  q.Where(filter);
  // Only AnyIssueMatch with project 0 leaves the restriction empty, and then issues of every
  // project are counted.
  if (!restriction.empty()) q.Where(restriction);
  // A failing query finds nothing.
  if (q.Count(n)) return {utils::Error(), false};
  return {utils::Error(), n > 0};
}

// Splits at each comma and keeps empty pieces: "3,5" gives "3" and "5", "3," gives "3" and "", and
// an empty text gives one empty item.
std::vector<orm::Value> ListItems(const std::string& value) {
  std::vector<orm::Value> items;
  const std::string trimmed = utils::TrimStr(value);
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = trimmed.find(',', start);
    items.emplace_back(trimmed.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

std::string FilterArgText(const FilterArg& arg) {
  boost::json::object o;
  o["type"] = arg.Type;
  o["object_id"] = arg.ObjectID;
  o["current_issue_id"] = arg.CurrentIssueID;
  o["current_project_id"] = arg.CurrentProjectID;
  o["current_user_id"] = arg.CurrentUserID;
  o["field"] = arg.Field;
  o["opt"] = arg.Opt;
  o["value"] = arg.Value;
  return orm::json::Serialize(o);
}

orm::Cond FilterCond(const orm::RecordMeta& meta, const FilterArg& arg) {
  // Secret columns (password digests, tokens) are never tested.
  const orm::FieldMeta* field = meta.Column(arg.Field);
  if (!field || !field->IsColumn() || field->Has(orm::kSecret)) return {};
  orm::Column col(meta, arg.Field);
  if (!col.valid()) return {};
  // A column name can't be a bound parameter, so it goes into the REGEXP text in backticks, taken
  // from the checked column; the value is bound to the question mark.
  std::string quoted(1, '`');
  quoted.append(col.name());
  quoted += '`';
  if (arg.Opt == "like %...%") return orm::Cond::Like(col, "%" + arg.Value + "%");
  if (arg.Opt == "=") return orm::Cond::Eq(col, arg.Value);
  if (arg.Opt == "in") return orm::Cond::In(col, ListItems(arg.Value));
  if (arg.Opt == "not in") return orm::Cond::NotIn(col, ListItems(arg.Value));
  if (arg.Opt == "regexp") return orm::Cond::Raw(quoted + " REGEXP ?", {orm::Value(arg.Value)});
  // The anchors become part of the bound value: "v[0-9]+" is tested as "^v[0-9]+$" and so must
  // cover the whole column text.
  if (arg.Opt == "regexp ^...$") return orm::Cond::Raw(quoted + " REGEXP ?", {orm::Value("^" + arg.Value + "$")});
  // An unknown operator ends as an empty clause, which Matches turns into an error.
  return {};
}

std::pair<utils::Error, bool> Condition::InvokeConditionMethod(std::string_view name, const FilterArg& arg) {
  if (name == "AnyIssueMatch") return AnyIssueMatch(arg);
  if (name == "CurrentIssueMatch") return CurrentIssueMatch(arg);
  if (name == "CurrentProjectMatch") return CurrentProjectMatch(arg);
  if (name == "CurrentUserMatch") return CurrentUserMatch(arg);
  if (name == "CurrentTimeMatch") return CurrentTimeMatch(arg);
  utils::PrintLine(" InvokeMethod Conditions  " + std::string(name) + "  no found!");
  return {utils::Error(" InvokeMethod Conditions  " + std::string(name) + " no found!"), false};
}

std::pair<utils::Error, bool> Condition::AnyIssueMatch(const FilterArg& arg) {
  utils::PrintLine("Conditions IssueMatch " + FilterArgText(arg));
  Param = arg;
  orm::Cond in_project;
  if (arg.CurrentProjectID)
    in_project = orm::Cond::Eq(orm::Col<model::Issue>(&model::Issue::ProjectId), arg.CurrentProjectID);
  return Matches<model::Issue>(arg, in_project);
}

std::pair<utils::Error, bool> Condition::CurrentIssueMatch(const FilterArg& arg) {
  utils::PrintLine("Conditions IssueMatch " + FilterArgText(arg));
  Param = arg;
  // Both clauses must hold for the same row, so an issue of another project doesn't match.
  std::vector<orm::Cond> own{orm::Cond::Eq(orm::Col<model::Issue>(&model::Issue::ID), arg.CurrentIssueID)};
  if (arg.CurrentProjectID)
    own.push_back(orm::Cond::Eq(orm::Col<model::Issue>(&model::Issue::ProjectId), arg.CurrentProjectID));
  return Matches<model::Issue>(arg, orm::Cond::And(std::move(own)));
}

std::pair<utils::Error, bool> Condition::CurrentProjectMatch(const FilterArg& arg) {
  utils::PrintLine("Conditions ProjectMatch " + FilterArgText(arg));
  Param = arg;
  return Matches<model::Project>(arg,
                                 orm::Cond::Eq(orm::Col<model::Project>(&model::Project::ID), arg.CurrentProjectID));
}

std::pair<utils::Error, bool> Condition::CurrentUserMatch(const FilterArg& arg) {
  utils::PrintLine("Conditions CurrentUserMatch " + FilterArgText(arg));
  Param = arg;
  return Matches<model::User>(arg, orm::Cond::Eq(orm::Col<model::User>(&model::User::ID), arg.CurrentUserID));
}

std::pair<utils::Error, bool> Condition::CurrentTimeMatch(const FilterArg& arg) {
  utils::PrintLine("Conditions CurrentTimeMatch " + FilterArgText(arg));
  Param = arg;
  std::int64_t value = 0;
  const char* first = arg.Value.data();
  const char* last = first + arg.Value.size();
  // from_chars may stop early, so the end is checked too: "12abc" reads 12 but stops before the
  // end and counts as 0. Overflow and an empty text also count as 0.
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) value = 0;
  const std::int64_t now = utils::GetUnixTime();
  // Both comparisons are strict: in the very second of the value neither holds.
  if (arg.Opt == ">") return {utils::Error(), now > value};
  if (arg.Opt == "<") return {utils::Error(), now < value};
  return {utils::Error(), false};
}

std::pair<utils::Error, bool> Condition::FiltersMatch(const std::vector<FilterArg>& args) {
  if (args.empty()) return {utils::Error(), false};
  return InvokeConditionMethod(args.front().Type, args.front());
}

}  // namespace morvane::service
