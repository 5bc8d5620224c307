/*
 * Counts the issues of projects and sprints into one statistics row per day, and checks the mail
 * server at intervals. StartJob registers the jobs with the global scheduler, which must exist by
 * then, and starts it. Each statistics run fixes its time and day once, counts through Counts,
 * looks up the day's row and lets Store update or insert it, so running again on the same day
 * refreshes the rows found.
 */
#include "service/planning/stat_job.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "dao/document_dao.hpp"
#include "dao/project_dict_dao.hpp"
#include "global/cron.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "model/paginator/records.hpp"
#include "orm/json.hpp"
#include "records/dict.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "service/issue/issue_query.hpp"
#include "service/mail/mail_queue.hpp"
#include "service/project/project_read.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"
#include "utils/mail.hpp"

namespace morvane::service {
namespace {

using model::Issue;

// The current time as year-month-day hours:minutes:seconds in the machine's zone.
std::string NowText() { return utils::GetFormatDateTime(utils::GetUnixTime(), ""); }

// The start of the local day of `now`, as the datetime columns hold it.
std::string DayStartText(std::int64_t now) {
  // localtime_r fills the caller's own struct instead of a shared one, so jobs on other threads
  // cannot disturb it. Years count from 1900 and months from 0: tm_year 100, tm_mon 1 and tm_mday
  // 3 give "2000-02-03 00:00:00".
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buf;
}

// `flag` goes into the SQL text as it is, so pass only column names fixed in the code. The
// backquotes are needed because KEY is a reserved word in MySQL.
std::string StatusIn(const char* flag) {
  return "status_key IN (SELECT `key` FROM " + dao::GetTableNameByStruct<model::DictIssueStatus>() + " WHERE " +
         flag + " = 1)";
}

template <class Column>
IssueCounts Counts(const char* column, Column id, std::int64_t now) {
  IssueCounts c;
  if (!id || !GlobalDB) return c;
  const std::string own = std::string(column) + " = ?";
  auto count = [&](const std::string& where, std::vector<orm::Value> args) {
    std::int64_t n = 0;
    IssueRowsRead read;
    read.texts.push_back({where, std::move(args)});
    if (CountIssueRows(read, n)) n = 0;
    return static_cast<std::uint64_t>(n);
  };
  const orm::Value v(id);
  // Done and open are separate flags of the status, so the two counts need not add up to Count: an
  // issue whose status has neither flag is in Count alone.
  c.Count = count(own, {v});
  c.DoneCount = count(own + " AND " + StatusIn("is_done"), {v});
  c.UnDoneCount = count(own + " AND " + StatusIn("is_un_done"), {v});
  // The limit is the start of today, so an open issue due at any time today is not yet late, while
  // one due yesterday at 23:59 is. The values follow the order of the question marks: the id, then
  // the limit.
  c.DelayCount = count(own + " AND " + StatusIn("is_un_done") + " AND plan_due_date_time IS NOT NULL AND plan_due_date_time < ?",
                       {v, orm::Value(DayStartText(now))});
  return c;
}

template <class Row>
orm::Map CountValues(const Row& row) {
  // Naming each count in a map has a count that fell to 0 written too. The date and sprint id are
  // left out because the row was found by them.
  return {{"project_id", static_cast<std::int64_t>(row.ProjectID)},
          {"count", static_cast<std::int64_t>(row.Count)},
          {"done_count", static_cast<std::int64_t>(row.DoneCount)},
          {"un_done_count", static_cast<std::int64_t>(row.UnDoneCount)},
          {"delay_count", static_cast<std::int64_t>(row.DelayCount)}};
}

template <class Row>
void Apply(Row& row, const IssueCounts& c) {
  row.Count = c.Count;
  row.DoneCount = c.DoneCount;
  row.UnDoneCount = c.UnDoneCount;
  row.DelayCount = c.DelayCount;
}

// Updates the found row of the day with every count, or inserts a new one.
template <class Row>
void Store(Row& row, const Row& found) {
  if (!GlobalDB) return;
  if (found.ID) {
    // The row takes over the stored id and creation time, so that the caller's list shows the row
    // as it stands in the table.
    row.ID = found.ID;
    row.CreatedAt = found.CreatedAt;
    orm::From<Row> q(*GlobalDB);
    q.Where("id = ?", found.ID);
    q.Update(CountValues(row));
  } else {
    GlobalDB->Insert(row);
  }
}

template <class Row>
std::string RowsText(const std::vector<Row>& rows) {
  return orm::json::Encode(rows);
}

}  // namespace

IssueCounts CountProjectIssues(std::uint64_t project_id, std::int64_t now) {
  return Counts("project_id", project_id, now);
}

IssueCounts CountSprintIssues(std::uint64_t sprint_id, std::int64_t now) {
  return Counts("sprint_id", sprint_id, now);
}

std::string StatisticDay(std::int64_t now) {
  std::string name;
  FetchSettingValue("date_timezone", name);
  const date::time_zone* zone = nullptr;
  try {
    zone = LoadZone(name);
  } catch (const std::exception&) {
    // A zone name that cannot be loaded falls back to the scheduler's zone, and without a
    // scheduler the day is taken in UTC. The zone decides the date: 23:30 UTC on the 3rd is
    // already the 4th in a zone eight hours ahead.
    zone = GlobalCron ? GlobalCron->zone() : nullptr;
  }
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(now));
  if (!zone) return date::format("%F", at);
  return date::format("%F", date::make_zoned(zone, at));
}

utils::Error CalcProjectDayStatistic(std::vector<model::ProjectDayStatistic>& out, std::optional<std::int64_t> now) {
  out.clear();
  const std::int64_t at = now ? *now : utils::GetUnixTime();
  std::vector<model::Project> projects;
  orm::Error err = GlobalDB ? GetUnarchivedProjects(projects) : orm::Error::Invalid("no database");
  if (err) {
    LogError("CalcProjectDayStatistic query projects failed:" + err.message());
    return err;
  }
  // Worked out once before the loop, so that a run that passes midnight still files all its rows
  // under the day it began on.
  const std::string day = StatisticDay(at);
  for (const model::Project& p : projects) {
    model::ProjectDayStatistic row;
    row.ProjectID = p.ID;
    row.Date = day;
    Apply(row, CountProjectIssues(p.ID, at));
    model::ProjectDayStatistic found;
    // After a failed look-up `found` is emptied; its id of 0 makes Store insert a row.
    if (dao::GetProjectDayStatisticDao().GetByProjectAndDate(p.ID, day, found)) found = {};
    Store(row, found);
    out.push_back(std::move(row));
  }
  return {};
}

utils::Error CalcSprintDayStatistic(std::vector<model::ProjectSprintDayStatistic>& out,
                                    std::optional<std::int64_t> now) {
  out.clear();
  const std::int64_t at = now ? *now : utils::GetUnixTime();
  std::vector<model::ProjectSprint> sprints;
  if (orm::Error err = dao::GetProjectSprintDao().Gets(sprints)) {
    LogError("CalcSprintDayStatistic query sprints failed:" + err.message());
    return err;
  }
  const std::string day = StatisticDay(at);
  for (const model::ProjectSprint& s : sprints) {
    model::ProjectSprintDayStatistic row;
    row.ProjectID = s.ProjectID;
    row.SprintId = s.ID;
    row.Date = day;
    Apply(row, CountSprintIssues(s.ID, at));
    model::ProjectSprintDayStatistic found;
    if (dao::GetProjectSprintDayStatisticDao().GetBySprintAndDate(s.ID, day, found)) found = {};
    Store(row, found);
    out.push_back(std::move(row));
  }
  return {};
}

void CheckSmtpStatus() {
  utils::MailSettings settings;
  ReadMailSettings(settings);
  auto get = [&](const char* key) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };
  const std::string ssl = get("is_ssl");
  // The test for an empty text must come first, as a missing setting reads as empty. "1" turns TLS
  // on, "0" leaves it off.
  const bool use_tls = !ssl.empty() && ssl[0] == '1';
  utils::SmtpCheckResult r = utils::CheckSMTPConnection(get("smtp_host"), get("mail_port"), get("smtp_account"),
                                                        get("smtp_password"), use_tls, 15, GetSmtpOptions());
  if (r.success) {
    utils::PrintLine("✅ SMTP服务检测成功: " + r.message);
  } else {
    utils::PrintLine("❌ SMTP服务检测失败: " + r.message + "\n错误: " + r.error.message() + "\n");
  }
}

utils::Error StartJob() {
  if (!GlobalCron) {
    LogError("StartJob: no scheduler, the scheduled jobs do not run");
    return utils::Error("no scheduler");
  }
  struct JobDef {
    const char* spec;
    const char* name;
    void (*run)();
  };
  // The specs have six fields, seconds first: 23:59:50 for projects, 23:59:55 for sprints, and
  // second 0 of every fifth minute for the mail check. The statistics run just before midnight so
  // that they count nearly the whole day and still carry its date. The lambdas must capture
  // nothing, or they would not convert to the plain function pointer `run`.
  static const JobDef jobs[] = {
      {"50 59 23 * * *", "CalcProjectDayStatistic",
       [] {
         utils::PrintLine(NowText() + " CalcProjectDayStatistic");
         std::vector<model::ProjectDayStatistic> rows;
         CalcProjectDayStatistic(rows);
         utils::PrintLine(RowsText(rows));
       }},
      {"55 59 23 * * *", "CalcSprintDayStatistic",
       [] {
         utils::PrintLine(NowText() + " CalcSprintDayStatistic");
         std::vector<model::ProjectSprintDayStatistic> rows;
         CalcSprintDayStatistic(rows);
         utils::PrintLine(RowsText(rows));
       }},
      {"0 */5 * * * *", "CheckServerStatus",
       [] {
         utils::PrintLine(NowText() + " CheckServerStatus");
         CheckSmtpStatus();
       }},
  };
  for (const JobDef& job : jobs) {
    int id = 0;
    try {
      id = GlobalCron->AddFunc(job.spec, job.run);
    } catch (const std::exception& e) {
      LogError(std::string("StartJob AddFunc ") + job.name + " failed:" + e.what());
      // The first job that cannot be added ends the function before Start is reached, so this call
      // does not start a scheduler with only some of the jobs.
      return utils::Error(e.what());
    }
    utils::PrintLine(NowText() + " " + job.name + " jobId " + std::to_string(id));
  }
  GlobalCron->Start();
  return {};
}

}  // namespace morvane::service
