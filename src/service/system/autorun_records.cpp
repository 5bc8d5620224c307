/*
 * Keeps the scheduled-job records of the administration: lists, adds, changes and deletes them.
 * AddAutorun and ChangeAutorun both refuse a posted action type without a runner, let
 * WriteSchedule derive the cron text and repeat flag, and check that text against its column
 * before the table is written. On the reading side GetMainAutoruns passes each row to
 * GetMainAutorun, which adds the user objects to the time texts of FormatMainAutorun.
 * DeleteAutoruns removes jobs and their logs in one transaction.
 */
#include "service/system/autorun_records.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "dao/system_dao.hpp"
#include "dao/transaction.hpp"
#include "global/database.hpp"
#include "model/paginator/records.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/convert.hpp"
#include "utils/datetime.hpp"

namespace morvane::service {
namespace {

// The detail text of NoRunner spells out the numbers 10 and 11, so a new action type has to be
// added in both places.
bool HasRunner(std::uint64_t action_type) {
  return action_type == kAutorunActionMail || action_type == kAutorunActionHttp;
}

Error NoRunner() {
  return Error::Key("ParamError").Detail("action_type must be 10 (send a mail) or 11 (an HTTP request)");
}

// Decides three things: the stored is_repeat, whether an empty cron text is an error, and whether
// a change must come with an option. A new repeating kind has to be added here.
bool Repeats(std::uint64_t schedule) {
  return schedule == utils::kScheduleEveryN || schedule == utils::kScheduleWeekly ||
         schedule == utils::kScheduleMonthly;
}

// The cron text and repeat flag of the record's schedule, with the option of
// a repeating kind.
Error WriteSchedule(model::MainAutorun& row, const std::string& option) {
  // The text is built from the row's own Schedule, StartTime and ActionTime, so the caller must
  // have set these first. The old CrontabStr and IsRepeat are overwritten in any case.
  const auto schedule = static_cast<std::int64_t>(row.Schedule);
  row.CrontabStr = utils::ScheduleCronText(schedule, static_cast<std::int64_t>(row.StartTime), row.ActionTime, option);
  row.IsRepeat = Repeats(row.Schedule) ? 1 : 0;
  // An empty text counts as a failure for a repeating kind only; a kScheduleOnce job is stored
  // even with an empty text. The row is already altered when this returns, so the caller must not
  // store it.
  if (Repeats(row.Schedule) && row.CrontabStr.empty())
    return Error::Key("ParamError").Detail("action_time must be hours:minutes:seconds");
  return {};
}

}  // namespace

response::MainAutorun FormatMainAutorun(const model::MainAutorun& record) {
  response::MainAutorun out;
  if (record.ID == 0) return out;
  // Assigns the whole base part at once, so a column added to the model is carried over without a
  // change here.
  static_cast<model::MainAutorun&>(out) = record;
  const std::string format = Setting("datetime_format");
  out.CreateTimeText = utils::GetFormatDateTime(static_cast<std::int64_t>(record.CreatedAt), format);
  out.UpdateTimeText = utils::GetFormatDateTime(static_cast<std::int64_t>(record.UpdatedAt), format);
  return out;
}

// The user ids are read from `record` and not from the formatted copy, which is empty when the id
// is 0.
response::MainAutorun GetMainAutorun(const model::MainAutorun& record) {
  response::MainAutorun out = FormatMainAutorun(record);
  // A user the cache does not know (none, or one deleted since) is an empty object.
  out.CreateUser = boost::json::object();
  out.UpdateUser = boost::json::object();
  if (auto user = DictLookup<&response::DictMap::Users>(static_cast<std::uint64_t>(record.CreateById)))
    out.CreateUser = orm::json::Put(*user);
  if (auto user = DictLookup<&response::DictMap::Users>(static_cast<std::uint64_t>(record.ModifierId)))
    out.UpdateUser = orm::json::Put(*user);
  return out;
}

utils::Error GetMainAutoruns(std::int64_t page, std::int64_t page_size, std::string_view order, std::string_view sort,
                             const AutorunFilter& filter, response::MainAutoruns& out) {
  orm::From<model::MainAutorun> query(*GlobalDB);
  // A 0 means "not filtered", so posting enable as 0 lists the jobs whatever their flag.
  if (filter.Enable) query.Where("enable = ?", filter.Enable);
  if (filter.Schedule) query.Where("schedule = ?", filter.Schedule);
  if (filter.IsRepeat) query.Where("is_repeat = ?", filter.IsRepeat);
  if (filter.Timeout) query.Where("timeout = ?", filter.Timeout);
  std::vector<model::MainAutorun> rows;
  // Here sort goes before order, the reverse of this function's own parameters. Both are string
  // views, so swapping them would still compile.
  paginator::PageResult result = paginator::Paginate(std::move(query), rows, sort, order, page, page_size);
  // Creates the list even when no row matches, so the answer then has an empty list and not an
  // unset one.
  out.List.emplace();
  for (const auto& row : rows) out.List->push_back(GetMainAutorun(row));
  out.Paging = result.paging.ToJson();
  // The error comes last, after the list and paging are filled in, so callers must check it before
  // they use `out`.
  return result.error;
}

Error AutorunRecords(const model::request::AutorunQuery& query, response::MainAutoruns& out) {
  AutorunFilter filter;
  filter.Enable = static_cast<std::int64_t>(query.Enable);
  filter.Schedule = static_cast<std::int64_t>(query.Schedule);
  filter.IsRepeat = static_cast<std::int64_t>(query.IsRepeat);
  filter.Timeout = static_cast<std::int64_t>(query.Timeout);
  if (Error e = GetMainAutoruns(query.Page, query.PageSize, query.Order, query.Sort, filter, out))
    return Error::Key("ServerError").Detail(e.message());
  return {};
}

response::MainAutorun AutorunRecord(const model::MainAutorun& record) { return GetMainAutorun(record); }

Error AddAutorun(const Caller& who, const model::request::AutorunAdd& in, model::MainAutorun& out) {
  out = {};
  if (!HasRunner(in.ActionType)) return NoRunner();
  out.Name = in.Name;
  out.Enable = in.Enable;
  out.Schedule = in.Schedule;
  out.ActionTime = in.ActionTime;
  out.Timeout = in.Timeout;
  out.ActionType = in.ActionType;
  out.Action = in.Action;
  out.Description = in.Description;
  out.CreateById = who.user_id;
  out.ModifierId = who.user_id;
  if (!in.DeadlineDataTime.empty()) {
    // Clamped before the cast: a time of -1 would otherwise become 18446744073709551615 in the
    // unsigned column. Without a deadline text EndTime keeps its default.
    out.EndTime = static_cast<std::uint64_t>(std::max<std::int64_t>(0, utils::strToTime_DateTime(in.DeadlineDataTime)));
  }
  // Only a one-time job reads the start text; for the other kinds it is ignored. This has to come
  // before WriteSchedule, which uses StartTime.
  if (out.Schedule == utils::kScheduleOnce) {
    out.StartTime = static_cast<std::uint64_t>(std::max<std::int64_t>(0, utils::strToTime_DateTime(in.StartDataTime)));
  }
  if (Error e = WriteSchedule(out, in.ScheduleOption)) return e;
  if (Error e = CheckColumnsFit(model::MainAutorun::Meta(), &out)) return e;
  if (orm::Error e = dao::GetMainAutorunDao().Insert(out)) return AdminStoreFailed("dao.GetMainAutorunDao().Insert", e);
  return {};
}

Error ChangeAutorun(const Caller& who, const model::MainAutorun& row, boost::json::object changes,
                    boost::json::object& written) {
  written.clear();
  // With nothing posted the record stays untouched, its modifier included.
  if (changes.empty()) return {};
  // The option of a repeating kind is no column: it only goes into the cron text.
  std::optional<std::string> option;
  if (const boost::json::value* posted = changes.if_contains("schedule_option")) {
    option = utils::Interface2Str(*posted);
    // Must be gone before ColumnChanges takes the remaining keys as columns; this also keeps it
    // out of `written`.
    changes.erase("schedule_option");
  }
  const bool reschedule = option || changes.contains("schedule") || changes.contains("start_time") ||
                          changes.contains("action_time");
  // The changes go into a copy because the old schedule kind and cron text of `row` are still
  // needed to recover the option.
  model::MainAutorun changed = row;
  orm::Map columns;
  if (Error e = ColumnChanges(changes, changed, columns)) return e;
  // Checked only when posted, so a stored job with another action type can still have its other
  // fields changed.
  if (changes.contains("action_type") && !HasRunner(changed.ActionType)) return NoRunner();
  if (reschedule) {
    // Without a new option the stored text's is kept (the form has one option
    // field whatever the kind), read from the text as the kind it was written for.
    if (!option) option = utils::ScheduleOptionOf(static_cast<std::int64_t>(row.Schedule), row.CrontabStr);
    // Reached without an option when none was posted and the stored text yields none. A one-time
    // job needs none and goes on with an empty one.
    if (!option && Repeats(changed.Schedule)) {
      return Error::Key("ParamError").Detail("schedule_option is needed for the new schedule");
    }
    if (Error e = WriteSchedule(changed, option.value_or(""))) return e;
    if (Error e = CheckColumnsFit(model::MainAutorun::Meta(), &changed, {"crontab_str"})) return e;
    columns["crontab_str"] = orm::Value(changed.CrontabStr);
    columns["is_repeat"] = orm::Value(changed.IsRepeat);
    // `changes` becomes the answer, so each derived column is put into it as well as into
    // `columns`.
    changes["crontab_str"] = changed.CrontabStr;
    changes["is_repeat"] = changed.IsRepeat;
  }
  // Set after ColumnChanges, so the caller's id replaces a posted modifier_id.
  columns["modifier_id"] = orm::Value(who.user_id);
  changes["modifier_id"] = who.user_id;
  if (orm::Error e = dao::GetMainAutorunDao().UpdateByMap(row.ID, columns))
    return AdminStoreFailed("dao.GetMainAutorunDao().UpdateByMap", e);
  // Added after the update because the id is for the answer and not a column to write.
  changes["id"] = row.ID;
  written = std::move(changes);
  return {};
}

Error DeleteAutoruns(const std::vector<model::MainAutorun>& rows) {
  std::vector<std::uint64_t> ids;
  for (const auto& row : rows) {
    // The whole selection is checked before the transaction starts, so one built-in job at the end
    // of the list still stops the deletion of those before it.
    if (row.IsSystem == 1) return Error::Key("SystemDefaultData");
    ids.push_back(row.ID);
  }
  if (ids.empty()) return Error::Key("ParamError");
  orm::Error e = dao::WriteTransaction(
      {dao::GetTableNameByStruct<model::MainAutorun>(), dao::GetTableNameByStruct<model::MainAutorunLog>()},
      [&](orm::Session& s) -> orm::Error {
        // A failure here returns before the logs are touched.
        if (orm::Error err = orm::From<model::MainAutorun>(s).Where("id IN ?", orm::In(ids)).Delete()) return err;
        return orm::From<model::MainAutorunLog>(s).Where("autorun_id IN ?", orm::In(ids)).Delete();
      });
  if (e) return Error::Text(e.message());
  return {};
}

}  // namespace morvane::service
