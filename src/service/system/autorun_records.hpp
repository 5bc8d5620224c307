#pragma once

// The system-wide scheduled-job records of the administration: a name, an
// on/off flag, a schedule kind with its times, a deadline and time-out, and
// an action (a mail or an HTTP request). Each record stores the cron text of
// its schedule, written again whenever the schedule changes. The records are
// kept for display and editing: no scheduler job is registered for them.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/request/admin.hpp"
#include "records/response/account.hpp"
#include "records/system.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// The action types a job may carry: those that have a runner in the system.
inline constexpr std::uint64_t kAutorunActionMail = 10;
inline constexpr std::uint64_t kAutorunActionHttp = 11;

// A page of the records; each filter that is not 0 narrows it.
Error AutorunRecords(const model::request::AutorunQuery& query, response::MainAutoruns& out);
// The record with its creator, last modifier and time texts.
response::MainAutorun AutorunRecord(const model::MainAutorun& record);

// A new record of the caller from the form: the times read in the configured
// zone (a text that does not read is 0), the cron text and the repeat flag
// of its schedule kind. An action type without a runner, or a repeating kind
// without a time "hh:mm:ss", is "ParamError".
Error AddAutorun(const Caller& who, const model::request::AutorunAdd& in, model::MainAutorun& out);
// Writes the posted changes (keys of AutorunUpdate) to the record; a change of
// the schedule kind or its times writes the cron text and the repeat flag
// again ("schedule_option" gives the new N, weekday or day; without it the
// stored text's is kept). `written` gets the columns written and the id.
Error ChangeAutorun(const Caller& who, const model::MainAutorun& row, boost::json::object changes,
                    boost::json::object& written);
// Deletes the records and their run logs together; a built-in record among
// them is "SystemDefaultData" and nothing is deleted.
Error DeleteAutoruns(const std::vector<model::MainAutorun>& rows);

// The job records as the administration lists them: each filter that is not 0
// narrows the list ("enable", "schedule", "is_repeat", "timeout"); the page is
// ordered by a column of the record ("id" and "desc" otherwise).
struct AutorunFilter {
  std::int64_t Enable = 0, Schedule = 0, IsRepeat = 0, Timeout = 0;
};
utils::Error GetMainAutoruns(std::int64_t page, std::int64_t page_size, std::string_view order, std::string_view sort,
                             const AutorunFilter& filter, response::MainAutoruns& out);
// One record with its creator, last modifier and time texts.
response::MainAutorun GetMainAutorun(const model::MainAutorun& record);
// The record with its time texts; an empty record (id 0) gives an empty answer.
response::MainAutorun FormatMainAutorun(const model::MainAutorun& record);

}  // namespace morvane::service
