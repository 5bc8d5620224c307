#pragma once

// A project's automation rules with their triggers and last modifier, one
// scheduled job, and the filtered, counted and paged run logs of scheduled jobs
// and triggers, with their stamps as texts in the configured date-time format;
// the deletion of log rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/meta.hpp"
#include "records/report_workflow.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's rules, highest order weight first, each with its triggers
// (always a list) and its modifier (deleted users included; an empty user when
// unknown), without password digest or device tokens. Empty when the rules
// cannot be read.
std::vector<model::ProjectRule> GetRules(std::uint64_t project_id);
// The date texts of a rule with an id.
void FormatRule(model::ProjectRule& rule);
// The date texts (end, created, updated) of a trigger with an id.
void FormatRuleTrigger(model::ProjectRuleTrigger& trigger);
// The answer of a scheduled job (empty for the empty record); "update_user" is
// left to the caller.
response::ProjectAutorun FormatAutorun(const model::ProjectAutorun& autorun);

// One page of the project's log rows; the id, status and timeout filter when
// not 0. Ordered by `order` (a log column, else "id") in `sort` ("asc" or
// "desc", else "desc"); `page_size` below 1 is 20; `page` below 2 is the first
// page. `total` counts every matching row (0 when the count fails); a failed
// read gives no rows.
struct LogPage {
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::string order;
  std::string sort;
};
// Whether a log list may be ordered so: `order` empty or a stored column of the
// log record, `sort` empty, "asc" or "desc".
bool IsLogOrder(const orm::RecordMeta& meta, std::string_view order, std::string_view sort);
std::vector<model::ProjectAutorunLog> GetAutorunLogs(std::uint64_t project_id, const LogPage& page,
                                                     std::uint64_t autorun_id, std::uint64_t status,
                                                     std::uint64_t timeout, std::int64_t& total);
std::vector<model::ProjectTriggerLog> GetTriggerLogs(std::uint64_t project_id, const LogPage& page,
                                                     std::uint64_t trigger_id, std::uint64_t status,
                                                     std::uint64_t timeout, std::int64_t& total);
void FormatAutorunLog(model::ProjectAutorunLog& log);

// The run logs of triggers and jobs (`Log` is model::ProjectTriggerLog or
// model::ProjectAutorunLog), deleted within one project: the rows with the ids,
// or every row of one trigger or job (`deleted` receives how many).
template <class Log>
Error DeleteRunLogs(std::uint64_t project_id, const std::vector<std::uint64_t>& ids);
template <class Log>
Error DeleteRunLogsOf(std::uint64_t project_id, std::uint64_t owner_id, std::int64_t& deleted);
void FormatTriggerLog(model::ProjectTriggerLog& log);

}  // namespace morvane::service
