/*
 * Reads rules and their run logs for display and deletes log rows. Stamps become text in the
 * datetime format of the settings. GetRules joins triggers and modifiers to the rules in memory;
 * the two list functions build a query with LogQuery, count it, then read one page sized by
 * WindowOf. Both delete templates end in DeleteLogRows, which ties each delete to a project.
 * GlobalDB has to be set before a log list is asked for.
 */
#include "service/automation/rule_log.hpp"

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "dao/paged.hpp"
#include "dao/project_job_dao.hpp"
#include "dao/transaction.hpp"
#include "dao/user.hpp"
#include "dao/workflow_dao.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "model/paginator/paginator.hpp"
#include "orm/query.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/record.hpp"

namespace morvane::service {
namespace {

std::string DateText(std::int64_t stamp) { return utils::GetFormatDateTime(stamp, Setting("datetime_format")); }

// The conditions shared by the page and the count of a log list.
template <class Log>
orm::From<Log> LogQuery(std::uint64_t project_id, const char* id_column, std::uint64_t id, std::uint64_t status,
                        std::uint64_t timeout) {
  // The column name becomes part of the SQL text, so callers pass a literal. An id, status or
  // timeout of 0 means no filter, so rows with status 0 can't be asked for alone.
  orm::From<Log> q(*GlobalDB);
  q.Where("project_id = ?", project_id);
  if (id) q.Where(std::string(id_column) + " = ?", id);
  if (status) q.Where("status = ?", status);
  if (timeout) q.Where("timeout = ?", timeout);
  return q;
}

struct Window {
  std::int64_t limit;
  std::int64_t offset;
};

Window WindowOf(const LogPage& page) {
  // Sizes below 1 become 20 and others go through the cap first; the offset is then counted from
  // that final size, since pages would leave gaps if a larger requested size were used.
  const std::int64_t size = page.page_size < 1 ? 20 : paginator::CappedPageSize(page.page_size);
  return {size, paginator::PageOffset(page.page, size)};
}

}  // namespace

void FormatRule(model::ProjectRule& rule) {
  if (rule.ID == 0) return;
  rule.CreateTimeText = DateText(static_cast<std::int64_t>(rule.CreatedAt));
  rule.UpdateTimeText = DateText(static_cast<std::int64_t>(rule.UpdatedAt));
}

void FormatRuleTrigger(model::ProjectRuleTrigger& trigger) {
  if (trigger.ID == 0) return;
  trigger.EndTimeText = DateText(static_cast<std::int64_t>(trigger.EndTime));
  trigger.CreateTimeText = DateText(static_cast<std::int64_t>(trigger.CreatedAt));
  trigger.UpdateTimeText = DateText(static_cast<std::int64_t>(trigger.UpdatedAt));
}

// One read for triggers and one for users serve the whole list, instead of a pair for each rule.
// If the rules can't be read the result is empty; if triggers or users can't, the rules come
// without them.
std::vector<model::ProjectRule> GetRules(std::uint64_t project_id) {
  std::vector<model::ProjectRule> rules;
  if (orm::Error e = dao::GetProjectRuleDao().GetsByProjectID(project_id, rules)) {
    GlobalLogger->Error("GetProjectRuleDao failed:" + e.message(), {{"projectId", project_id}});
    return {};
  }
  std::vector<std::uint64_t> modifier_ids;
  // Modifiers 7, 7, 0 and 9 give the ids 7 and 9: the set drops repeats, and 0 means no modifier.
  std::set<std::uint64_t> seen;
  for (const auto& r : rules)
    if (r.ModifierId && seen.insert(r.ModifierId).second) modifier_ids.push_back(r.ModifierId);

  std::map<std::uint64_t, std::vector<model::ProjectRuleTrigger>> triggers;
  if (!rules.empty()) {
    std::vector<model::ProjectRuleTrigger> all;
    if (dao::GetProjectRuleTriggerDao().GetsByProjectID(project_id, all)) all.clear();
    for (auto& t : all) {
      FormatRuleTrigger(t);
      triggers[t.RuleID].push_back(std::move(t));
    }
  }
  std::map<std::uint64_t, model::User> users;
  if (!modifier_ids.empty()) {
    std::vector<model::User> read;
    if (dao::GetUserMainDao().GetsByUserIDArr(modifier_ids, read)) read.clear();
    for (auto& u : read) users[u.ID] = std::move(u);
  }
  for (auto& rule : rules) {
    FormatRule(rule);
    auto t = triggers.find(rule.ID);
    // Triggers belong to one rule and are moved out of the map, while a user is copied because
    // several rules can share a modifier.
    rule.Triggers = t == triggers.end() ? std::vector<model::ProjectRuleTrigger>{} : std::move(t->second);
    auto u = users.find(rule.ModifierId);
    rule.ModifierUser = u == users.end() ? model::User{} : u->second;
  }
  return rules;
}

response::ProjectAutorun FormatAutorun(const model::ProjectAutorun& autorun) {
  response::ProjectAutorun out;
  if (utils::Empty(autorun)) return out;
  // Only the model part of the response is assigned; its other members keep their defaults.
  static_cast<model::ProjectAutorun&>(out) = autorun;
  out.CreateTimeText = DateText(static_cast<std::int64_t>(autorun.CreatedAt));
  out.UpdateTimeText = DateText(static_cast<std::int64_t>(autorun.UpdatedAt));
  return out;
}

void FormatAutorunLog(model::ProjectAutorunLog& log) {
  log.CreateTimeText = DateText(log.CreatedAt);
  log.UpdateTimeText = DateText(log.UpdatedAt);
}

void FormatTriggerLog(model::ProjectTriggerLog& log) {
  log.CreateTimeText = DateText(log.CreatedAt);
  log.UpdateTimeText = DateText(log.UpdatedAt);
}

// Sort must be exactly "asc" or "desc" in small letters, or empty. The order has to be a column of
// the log's table, since a column name can't be bound as a value.
bool IsLogOrder(const orm::RecordMeta& meta, std::string_view order, std::string_view sort) {
  if (!sort.empty() && sort != "asc" && sort != "desc") return false;
  if (order.empty()) return true;
  const orm::FieldMeta* field = meta.Column(order);
  return field != nullptr && field->IsColumn();
}

std::vector<model::ProjectAutorunLog> GetAutorunLogs(std::uint64_t project_id, const LogPage& page,
                                                     std::uint64_t autorun_id, std::uint64_t status,
                                                     std::uint64_t timeout, std::int64_t& total) {
  auto q = LogQuery<model::ProjectAutorunLog>(project_id, "autorun_id", autorun_id, status, timeout);
  const auto dao = dao::GetProjectAutorunLogDao();
  total = dao.GetCountByFilter(q);
  const Window w = WindowOf(page);
  std::vector<model::ProjectAutorunLog> out;
  // A failed read gives an empty page, while the total keeps its count.
  if (dao.GetsByFilter(q, w.limit, w.offset, page.sort, page.order, out)) out.clear();
  for (auto& log : out) FormatAutorunLog(log);
  return out;
}

std::vector<model::ProjectTriggerLog> GetTriggerLogs(std::uint64_t project_id, const LogPage& page,
                                                     std::uint64_t trigger_id, std::uint64_t status,
                                                     std::uint64_t timeout, std::int64_t& total) {
  auto q = LogQuery<model::ProjectTriggerLog>(project_id, "trigger_id", trigger_id, status, timeout);
  total = 0;
  // Count runs on a copy, so that the query for the page below stays as LogQuery built it.
  if (orm::From<model::ProjectTriggerLog>(q).Count(total)) total = 0;
  const Window w = WindowOf(page);
  std::vector<model::ProjectTriggerLog> out;
  if (dao::PagedFind(q, w.limit, w.offset, page.sort, page.order, "desc", out)) out.clear();
  for (auto& log : out) FormatTriggerLog(log);
  return out;
}

namespace {

// The column that names a log row's trigger or job.
template <class Log>
constexpr const char* kOwnerColumn = std::is_same_v<Log, model::ProjectTriggerLog> ? "trigger_id" : "autorun_id";

// Deletes only rows that carry both the project and a listed value, so ids of another project's
// logs have no effect. No ids or project 0 ends early without an error and with a count of 0. The
// column goes into the SQL text and comes from constants here, "id" or the owner column.
template <class Log>
Error DeleteLogRows(std::uint64_t project_id, const char* column, const std::vector<std::uint64_t>& ids,
                    std::int64_t* deleted) {
  if (deleted) *deleted = 0;
  if (ids.empty() || project_id == 0) return {};
  orm::Error e = dao::WriteTransaction({Log::kTable}, [&](orm::Session& s) -> orm::Error {
    return orm::From<Log>(s)
        .Where("project_id = ?", project_id)
        .Where(std::string(column) + " IN (?)", orm::In(ids))
        .Delete(deleted);
  });
  if (e && GlobalLogger)
    GlobalLogger->Error(std::string(Log::kTable) + " delete failed:" + e.message(), {{"project_id", project_id}});
  return e;
}

}  // namespace

template <class Log>
Error DeleteRunLogs(std::uint64_t project_id, const std::vector<std::uint64_t>& ids) {
  return DeleteLogRows<Log>(project_id, "id", ids, nullptr);
}

template <class Log>
Error DeleteRunLogsOf(std::uint64_t project_id, std::uint64_t owner_id, std::int64_t& deleted) {
  // Returning here skips the reset in DeleteLogRows, so the count is set to 0 first.
  if (owner_id == 0) {
    deleted = 0;
    return {};
  }
  return DeleteLogRows<Log>(project_id, kOwnerColumn<Log>, {owner_id}, &deleted);
}

// The templates are defined here and not in a header, so each log type needs its instantiation
// below; a caller with another type would fail to link.
template Error DeleteRunLogs<model::ProjectTriggerLog>(std::uint64_t, const std::vector<std::uint64_t>&);
template Error DeleteRunLogs<model::ProjectAutorunLog>(std::uint64_t, const std::vector<std::uint64_t>&);
template Error DeleteRunLogsOf<model::ProjectTriggerLog>(std::uint64_t, std::uint64_t, std::int64_t&);
template Error DeleteRunLogsOf<model::ProjectAutorunLog>(std::uint64_t, std::uint64_t, std::int64_t&);

}  // namespace morvane::service
