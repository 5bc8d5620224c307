#pragma once

// The calendar view of a project: its issues on the days on which they start,
// for a week, a month or a quarter, optionally narrowed to a sprint, an issue
// type or the labels of a label category; and each user's calendar setting per
// project, so that the view opens as it was left.

#include <cstdint>
#include <string>
#include <vector>

#include "records/request/planning.hpp"
#include "records/response/project.hpp"
#include "records/user.hpp"
#include "service/shared/caller.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// One day range of the view: the bounds on start_date_time (Unix seconds) and
// the days listed (year-month-day texts in the server's zone). `end_included`
// for a quarter, whose end is the last second of its last day.
struct CalendarRange {
  bool valid = false;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool end_included = false;
  // More days than kMaxCalendarDays: none are listed and the view is refused.
  bool too_long = false;
  std::vector<std::string> days;
};
// The most days that one view lists (a year's).
inline constexpr std::int64_t kMaxCalendarDays = 366;
// The range of "group_by" ("week", "month" or "quarter") and "group_by_data"
// (one date, or two separated by a comma; white space is ignored); not valid
// for any other grouping or a first date that does not read. A week of one
// date is the seven days from it; a month of one date is the whole month that
// holds it; two dates span from the first to the second, that day included
// (for a quarter to the end of the second date's month). A span of more than
// kMaxCalendarDays days is `too_long` and lists none.
CalendarRange GetCalendarRange(const std::string& group_by, const std::string& group_by_data);

// One caller's calendar. Errors carry translation keys.
class CalendarLogic {
 public:
  CalendarLogic(Caller caller, std::uint64_t project_id);

  // The days of the query's range with the issues that start on each,
  // formatted; an empty list for a grouping that is not one of the three.
  // A range of more than kMaxCalendarDays days is refused with "ParamError".
  Error GetIssues(const model::CalendarQuery& query, std::vector<response::CalendarIssue>& out);
  // The user's setting in the project; the zero record when there is none.
  model::UserCalendarSetting GetSetting();
  // Creates the user's setting in the project from the query unless it exists.
  Error InitSetting(const model::CalendarQuery& query);
  // Takes the query's grouping, dates and range over and stores them.
  Error UpdateUserSetting(model::UserCalendarSetting& setting, const model::CalendarQuery& query);

  Caller caller;
  std::uint64_t UserId;
  std::uint64_t ProjectId;
};

CalendarLogic GetCalendarLogic(const Caller& caller, std::uint64_t project_id);

// The calendar answer: the setting read (created from the query at the first
// request, else updated from it) and the days of the query.
Error GetCalendar(CalendarLogic& logic, const model::CalendarQuery& query, response::CalendarIssues& out);
// The setting-only answer: created with the defaults at the first request.
model::UserCalendarSetting GetCalendarSetting(CalendarLogic& logic);

}  // namespace morvane::service
