#pragma once

// Current time, stamps to text and back by named formats, day lists and
// counts, durations in words, and the cron expressions of scheduled jobs.
//
// Three zones: the machine's own (formatting, comparisons with today), the
// parse zone set by InitTimeZone (texts without an offset), and universal time
// (day lists and counts).

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace morvane::utils {

// The Unix stamp of 0001-01-01 00:00:00 UTC, the zero moment.
inline constexpr int64_t kZeroTimeUnix = -62135596800;

int64_t GetUnixTime();
int64_t Time();
// Milliseconds since 1970 (the name is kept from the callers).
int64_t GetUnixNanoTime();

// The current time in the machine's zone written with a layout in the notation
// of the reference time "Mon Jan 2 15:04:05 MST 2006" ("2006-01-02 15:04:05",
// "2006_01_02_150405", ...); text without date fields is written as it is.
std::string GetCurrentDateTime(std::string_view layout);

// Sets the parse zone: "" or blanks give the machine's zone ("Local"); a name
// the zone database does not know is logged and replaced by the machine's zone.
void InitTimeZone(std::string_view name);
// The name of the parse zone in use ("Local" for the machine's zone).
std::string ParseZoneName();

// Unix seconds to text by a named format ("Ymd", "YmdHi", "YmdHis", "ANSIC",
// "RFC3339", ...; unknown names and "" give year-month-day
// hours:minutes:seconds) in the machine's zone; "" for stamps below 1000.
std::string GetFormatDateTime(int64_t stamp, std::string_view format);

// Text to Unix seconds by a named format, in the parse zone unless the text
// carries an offset; nothing when the text does not read.
std::optional<int64_t> ParseDateTime(std::string_view text, std::string_view format);
// The same with kZeroTimeUnix for a text that does not read, for the callers
// that rely on the zero moment (a filter bound that is then no bound).
int64_t GetDateTimeToUnixStamp(std::string_view text, std::string_view format);

// The value as text, read as year-month-day hours:minutes:seconds in the parse
// zone; 0 when it does not read.
int64_t strToTime_DateTime(std::string_view value);
int64_t strToTime_DateTime(const boost::json::value& value);
inline int64_t strToTime_DateTime(const char* value) { return strToTime_DateTime(std::string_view(value)); }
inline int64_t strToTime_DateTime(const std::string& value) { return strToTime_DateTime(std::string_view(value)); }

// A moment as year-month-day hours:minutes:seconds at its offset from UTC
// (seconds east); "" for the zero moment.
std::string TimeToDateTime(int64_t unix_seconds, int offset_seconds = 0);

// A duration in words: days, hours, minutes and seconds ("1天1小时1分钟1秒").
std::string GetOffsetTimeText(int64_t seconds);

// The days from start to end, both included, as year-month-day texts read in
// universal time; empty when start is not before end or a text does not read.
std::vector<std::string> GetDates(std::string_view start, std::string_view end);
// The Mondays to Fridays from start (included) to end (excluded).
std::pair<int64_t, Error> CountWeekdays(std::string_view start, std::string_view end);

// Comparisons of a stamp with now, in the machine's zone.
bool IsSameDay(int64_t stamp);
bool IsSameMonth(int64_t stamp);
bool In7Day(int64_t stamp);

// Six-field cron expressions (second minute hour day month weekday).
// One moment (in the machine's zone; it recurs every year).
std::string TimestampToCronExpression(int64_t stamp);
// From a time "hh:mm:ss": every few days, weekly on a weekday, monthly on a
// day. The option is inserted unchanged. "" when the time has fewer than three
// parts.
std::string TimestampToCronExpression2(std::string_view time, std::string_view days);
std::string TimestampToCronExpression3(std::string_view time, std::string_view weekday);
std::string TimestampToCronExpression4(std::string_view time, std::string_view day);
// The kinds of schedule of a scheduled job.
inline constexpr int64_t kScheduleOnce = 1;     // one moment, `start_time`
inline constexpr int64_t kScheduleEveryN = 2;   // a time of day every N days
inline constexpr int64_t kScheduleWeekly = 3;   // a time of day on a weekday
inline constexpr int64_t kScheduleMonthly = 4;  // a time of day on a day of the month
// The cron text of a schedule kind: the moment for a single run, else the
// time of day "hh:mm:ss" with the option (N, the weekday or the day) inserted
// unchanged. "" for any other kind and for a time of fewer than three parts.
std::string ScheduleCronText(int64_t schedule, int64_t start_time, std::string_view action_time,
                             std::string_view option);
// The option that a cron text of a repeating kind carries (the N of "*/N",
// the weekday, the day), so that a schedule can be written again from its
// stored text; nothing when the text is not of that kind.
std::optional<std::string> ScheduleOptionOf(int64_t schedule, std::string_view cron);

}  // namespace morvane::utils
