#include "service/planning/calendar.hpp"

#include <cstdio>
#include <ctime>
#include <map>

#include "dao/project_job_dao.hpp"
#include "dao/user_pref_dao.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "records/issue.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_query.hpp"

namespace morvane::service {
namespace {

using model::CalendarQuery;
using model::Issue;
using model::UserCalendarSetting;

// A civil date with a time of day, in the server's zone.
struct LocalTime {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
std::string CivilText(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// "YYYY-MM-DD", optionally followed by "HH:MM:SS" (the blanks between them
// are gone by the time the text is read).
bool ParseLocal(const std::string& text, LocalTime& out) {
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &out.y, &out.m, &out.d, &used) != 3) return false;
  if (out.m < 1 || out.m > 12 || out.d < 1 || out.d > DaysInMonth(out.y, out.m)) return false;
  out.hh = out.mm = out.ss = 0;
  if (static_cast<std::size_t>(used) == text.size()) return true;
  int more = 0;
  if (std::sscanf(text.c_str() + used, "%2d:%2d:%2d%n", &out.hh, &out.mm, &out.ss, &more) != 3) return false;
  if (static_cast<std::size_t>(used + more) != text.size()) return false;
  return out.hh < 24 && out.mm < 60 && out.ss < 60;
}

// Unix seconds of a local time; days beyond the month are carried over.
std::int64_t ToUnix(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.y - 1900;
  tm.tm_mon = t.m - 1;
  tm.tm_mday = t.d;
  tm.tm_hour = t.hh;
  tm.tm_min = t.mm;
  tm.tm_sec = t.ss;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

LocalTime FromUnix(std::int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t DayNumber(std::int64_t unix) {
  LocalTime t = FromUnix(unix);
  return DaysFromCivil(t.y, t.m, t.d);
}

LocalTime PlusDays(LocalTime t, int days) {
  t.d += days;
  return FromUnix(ToUnix(t));
}

LocalTime LastSecondOfMonth(int y, int m) { return {y, m, DaysInMonth(y, m), 23, 59, 59}; }

std::vector<std::string> SplitDates(const std::string& data) {
  std::string compact;
  for (char c : data)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact += c;
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t comma = compact.find(',', from);
    parts.push_back(compact.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return parts;
}

Error TooLong() {
  return Error::Key("ParamError").Detail("group_by_data spans more than " + std::to_string(kMaxCalendarDays) +
                                         " days");
}

// The setting's writes, with the update of chosen columns that the data
// access keeps to itself.
struct CalendarSettingWriter : dao::UserCalendarSettingDao {
  using BaseDao::UpdateByMap;
};

}  // namespace

CalendarRange GetCalendarRange(const std::string& group_by, const std::string& group_by_data) {
  CalendarRange range;
  if (group_by != "week" && group_by != "month" && group_by != "quarter") return range;
  const std::vector<std::string> parts = SplitDates(group_by_data);
  LocalTime first;
  if (!ParseLocal(parts[0], first)) return range;
  LocalTime second;
  const bool has_second = parts.size() > 1 && ParseLocal(parts[1], second);
  // Every span starts with the first date's day.
  LocalTime start{first.y, first.m, first.d, 0, 0, 0};
  LocalTime end;
  if (group_by == "month" && !has_second) {
    // The whole month of the date.
    start = LocalTime{first.y, first.m, 1, 0, 0, 0};
    end = PlusDays(LocalTime{first.y, first.m, DaysInMonth(first.y, first.m), 0, 0, 0}, 1);
  } else if (group_by == "quarter") {
    start.hh = start.mm = start.ss = 0;
    if (has_second) {
      end = LastSecondOfMonth(second.y, second.m);
    } else {
      const int last_month = ((first.m - 1) / 3) * 3 + 3;
      end = LastSecondOfMonth(first.y, last_month);
    }
    range.end_included = true;
  } else {
    end = has_second ? PlusDays(LocalTime{second.y, second.m, second.d, 0, 0, 0}, 1) : PlusDays(start, 7);
  }
  range.valid = true;
  range.start = ToUnix(start);
  range.end = ToUnix(end);
  // The days listed run to the last day inside the span: an excluded end is
  // the start of the day after it.
  const std::int64_t first_day = DaysFromCivil(start.y, start.m, start.d);
  const std::int64_t last_day = DaysFromCivil(end.y, end.m, end.d) - (range.end_included ? 0 : 1);
  if (last_day - first_day + 1 > kMaxCalendarDays) {
    range.too_long = true;
    return range;
  }
  for (std::int64_t day = first_day; day <= last_day; ++day) range.days.push_back(CivilText(day));
  return range;
}

CalendarLogic::CalendarLogic(Caller c, std::uint64_t project_id)
    : caller(std::move(c)), UserId(caller.user_id), ProjectId(project_id) {}

CalendarLogic GetCalendarLogic(const Caller& caller, std::uint64_t project_id) {
  return CalendarLogic(caller, project_id);
}

Error CalendarLogic::GetIssues(const CalendarQuery& query, std::vector<response::CalendarIssue>& out) {
  out.clear();
  if (query.ProjectID == 0) return Error::Key("ParamError");
  const CalendarRange range = GetCalendarRange(query.GroupBy, query.GroupByData);
  if (range.too_long) return TooLong();
  // Without days nothing is answered, whatever the issues.
  if (range.days.empty()) return {};

  IssueRowsRead read;
  read.texts.push_back({"project_id = ?", {orm::Value(query.ProjectID)}});
  if (query.Range == "sprint" && query.RangeSprintId != 0)
    read.texts.push_back({"sprint_id = ?", {orm::Value(query.RangeSprintId)}});
  if (!query.TypeKey.empty()) read.texts.push_back({"type_key = ?", {orm::Value(query.TypeKey)}});
  if (query.CategoryId != 0) {
    // Only a category of the project narrows the list.
    model::ProjectCategoryLabel category;
    std::vector<std::uint64_t> labels;
    if (!dao::GetProjectCategoryLabelDao().Get(query.CategoryId, category) && category.ProjectID == query.ProjectID)
      labels = category.LabelIdArr.items();
    if (!labels.empty()) {
      const bool postgres = GlobalConfig.System.DbType == "postgres";
      std::string any;
      std::vector<orm::Value> ids;
      for (std::uint64_t id : labels) {
        any += any.empty() ? "(" : " OR ";
        any += postgres ? "label_id_arr @> ?" : "JSON_CONTAINS (label_id_arr, ?)";
        ids.emplace_back(std::to_string(id));
      }
      read.texts.push_back({"(" + any + "))", std::move(ids)});
    }
  }
  const orm::DateTime start = orm::DateTime::FromUnix(range.start);
  const orm::DateTime end = orm::DateTime::FromUnix(range.end);
  if (range.end_included)
    read.texts.push_back({"start_date_time >= ? AND  start_date_time <= ?", {orm::Value(start), orm::Value(end)}});
  else
    read.texts.push_back({"start_date_time >= ? AND  start_date_time < ?", {orm::Value(start), orm::Value(end)}});
  read.orders = {"start_date_time asc", "id DESC"};

  std::vector<Issue> issues;
  if (orm::Error e = ReadIssueRows(read, issues))
    return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());

  // One formatting context: the custom values and attachments of every issue
  // read are read ahead before any is formatted.
  const IssueFormat format = GetIssueFormatByResults(caller, issues);
  std::map<std::string, std::vector<const Issue*>> by_day;
  for (const Issue& issue : issues)
    if (issue.StartDateTime.valid) by_day[CivilText(DayNumber(issue.StartDateTime.unix))].push_back(&issue);
  for (const std::string& day : range.days) {
    response::CalendarIssue entry;
    entry.Date = day;
    entry.IssueInfoArr.emplace();
    if (auto it = by_day.find(day); it != by_day.end())
      for (const Issue* issue : it->second) entry.IssueInfoArr->push_back(format.Format(*issue));
    out.push_back(std::move(entry));
  }
  return {};
}

UserCalendarSetting CalendarLogic::GetSetting() {
  UserCalendarSetting setting;
  if (orm::Error e = dao::GetUserCalendarSettingDao().GetByUserID(UserId, ProjectId, setting)) {
    GlobalLogger->Error("dao.GetUserCalendarSettingDao().GetByUserID err:" + e.message(),
                        {{"UserId", UserId}, {"ProjectId", ProjectId}});
    return UserCalendarSetting{};
  }
  return setting;
}

Error CalendarLogic::InitSetting(const CalendarQuery& query) {
  if (UserId == 0) return Error::Key("AuthInvalid");
  if (GetSetting().ID != 0) return {};
  UserCalendarSetting setting;
  setting.UserID = UserId;
  setting.ProjectID = ProjectId;
  setting.GroupBy = query.GroupBy.empty() ? "week" : query.GroupBy;
  setting.GroupByData = query.GroupByData;
  setting.Range = query.Range.empty() ? "project" : query.Range;
  setting.RangeSprintId = query.RangeSprintId;
  setting.TypeKey = query.TypeKey;
  setting.CategoryId = query.CategoryId;
  return dao::GetUserCalendarSettingDao().Insert(setting);
}

Error CalendarLogic::UpdateUserSetting(UserCalendarSetting& setting, const CalendarQuery& query) {
  if (query.ProjectID == 0) return Error::Key("ParamError");
  if (!query.GroupBy.empty()) setting.GroupBy = query.GroupBy;
  if (!query.GroupByData.empty()) setting.GroupByData = query.GroupByData;
  if (!query.Range.empty()) {
    setting.Range = query.Range;
    setting.RangeSprintId = setting.Range == "project" ? 0 : query.RangeSprintId;
  }
  // A failed write is logged by the data access; the answer shows the setting as changed.
  CalendarSettingWriter().UpdateByMap(setting.ID, {{"group_by", setting.GroupBy},
                                                   {"group_by_data", setting.GroupByData},
                                                   {"range", setting.Range},
                                                   {"range_sprint_id", setting.RangeSprintId}});
  return {};
}

Error GetCalendar(CalendarLogic& logic, const CalendarQuery& query, response::CalendarIssues& out) {
  // Refused before the setting takes the dates over.
  if (GetCalendarRange(query.GroupBy, query.GroupByData).too_long) return TooLong();
  UserCalendarSetting setting = logic.GetSetting();
  if (setting.ID == 0) {
    if (Error e = logic.InitSetting(query)) return e;
    setting = logic.GetSetting();
  } else if (Error e = logic.UpdateUserSetting(setting, query)) {
    return e;
  }
  std::vector<response::CalendarIssue> list;
  if (Error e = logic.GetIssues(query, list)) return e;
  out.List = std::move(list);
  out.Setting = std::move(setting);
  return {};
}

UserCalendarSetting GetCalendarSetting(CalendarLogic& logic) {
  UserCalendarSetting setting = logic.GetSetting();
  if (setting.ID == 0) {
    logic.InitSetting(CalendarQuery{});
    setting = logic.GetSetting();
  }
  return setting;
}

}  // namespace morvane::service
