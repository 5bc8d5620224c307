/*
 * Converts between Unix seconds and date text, counts days, and builds and reads cron lines.
 * Output runs from seconds through ToCivil or UtcCivil to FormatNumeric or Format; input runs from
 * text through ParseLayout and ParseIn back to seconds. NextChunk cuts the layout into elements
 * for both directions. The mutable state is the parse zone with its name, guarded by a mutex and
 * set by InitTimeZone, which has to run before a parse that should use it. That zone governs
 * parsing only; formatting uses the machine's zone or an offset passed in.
 */
#include "utils/datetime.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "utils/convert.hpp"
#include "utils/local_zone.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

using std::chrono::seconds;

// A zone: a zone of the database, or the machine's own zone when null.
struct Zone {
  // Not owned: locate_zone hands out pointers into the library's own database.
  const date::time_zone* tz = nullptr;
};

// Wall-clock fields plus the offset and abbreviation that produced them. FillDate sets the date,
// time, weekday and day of the year together; ParseLayout sets only what the text names and leaves
// weekday and yday at their defaults, so a parsed value is meant for conversion to seconds, not
// for Format.
struct Civil {
  int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;
  int weekday = 0;  // 0 = Sunday
  int yday = 1;
  long offset = 0;  // seconds east of UTC
  std::string abbrev;
};

// Days since 1970-01-01 in the Gregorian calendar, negative before it. The month and day must
// already be in range.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  using namespace date;
  return sys_days(year{static_cast<int>(y)} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)})
      .time_since_epoch()
      .count();
}

// Splits seconds that already include the zone's offset; the caller adds it before the call.
void FillDate(Civil& c, int64_t local_seconds) {
  // Rounds toward minus infinity, where plain division would round toward zero. For -1 this gives
  // day -1 and a remainder of 86399, which is 23:59:59 on the last day of 1969; day 0 would leave
  // a negative time.
  int64_t days = local_seconds >= 0 ? local_seconds / 86400 : -((-local_seconds + 86399) / 86400);
  int64_t rem = local_seconds - days * 86400;
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.weekday = static_cast<int>(date::weekday{date::sys_days{date::days{days}}}.c_encoding());
  // Counts from 1, so January 1 is day 1.
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
}

// Finds the offset valid at this very instant, since it can change within a year, and then lets
// FillDate split the shifted seconds. Without a database zone it asks LocalOffsetAt, then
// localtime_r, and if both fail it stays at offset 0 with the abbreviation "UTC".
Civil ToCivil(int64_t unix_seconds, int64_t nanos, Zone zone) {
  Civil c;
  if (zone.tz != nullptr) {
    date::sys_seconds sys{seconds{unix_seconds}};
    date::sys_info info = zone.tz->get_info(sys);
    c.offset = static_cast<long>(info.offset.count());
    c.abbrev = info.abbrev;
  } else if (LocalOffset local; LocalOffsetAt(unix_seconds, local)) {
    c.offset = local.offset;
    c.abbrev = local.abbrev;
  } else {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) {
      c.offset = tm.tm_gmtoff;
      c.abbrev = tm.tm_zone != nullptr ? tm.tm_zone : "";
    } else {
      c.abbrev = "UTC";
    }
  }
  FillDate(c, unix_seconds + c.offset);
  c.nanos = nanos;
  return c;
}

// Uses a fixed offset and no zone rules: second 0 with offset 28800 reads 08:00:00. The
// abbreviation stays empty, so Format would write the offset in its place.
Civil UtcCivil(int64_t unix_seconds, long offset) {
  Civil c;
  c.offset = offset;
  FillDate(c, unix_seconds + offset);
  return c;
}

// Unix seconds of a wall-clock time of the zone.
int64_t FromCivil(const Civil& c, Zone zone) {
  // The wall-clock time counted as if it were universal time; the zone's offset still has to come
  // off.
  int64_t local = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  if (zone.tz != nullptr) {
    date::local_seconds ls{seconds{local}};
    // A time that occurs twice when clocks go back takes the first occurrence. Without the choose
    // argument to_sys throws for such times and for those skipped when clocks go forward.
    return zone.tz->to_sys(ls, date::choose::earliest).time_since_epoch().count();
  }
  // The machine's zone: the offset that holds at that moment (two passes settle
  // the offset around a change).
  int64_t guess = local;
  // With a constant offset of 28800, local 28800 (08:00) gives guess 0 in the first pass and 0
  // again in the second. The second pass matters when the first guess lies on the other side of an
  // offset change.
  for (int i = 0; i < 2; ++i) guess = local - ToCivil(guess, 0, zone).offset;
  return guess;
}

// Guards the zone and its name, which InitTimeZone replaces together under one lock.
std::mutex g_zone_mu;
Zone g_parse_zone;
// Matches the null zone above, so both describe the machine's zone until InitTimeZone runs.
std::string g_parse_zone_name = "Local";

Zone ParseZone() {
  // The zone is copied out, so the lock is not held while a text is parsed.
  std::lock_guard lock(g_zone_mu);
  return g_parse_zone;
}

// ---- layouts in the notation of the reference time ----

enum class Std {
  // Marks the end of a layout: NextChunk returns it when no element is left, and the loops of
  // Format and ParseLayout stop on it.
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  // The values from here to kISO8601ColonSecondsTZ must stay adjacent: FormatZone and ParseOffset
  // compare against both ends of this range to decide whether "Z" may stand for offset zero.
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  // A fraction spelled with zeros has a fixed number of digits; one spelled with nines loses its
  // trailing zeros on output and is optional on input.
  kFracSecond0,
  kFracSecond9,
};

// One step through a layout. The views point into the layout passed to NextChunk, which must
// outlive them. With kNone the prefix holds all the remaining literal text.
struct Chunk {
  std::string_view prefix;
  Std std = Std::kNone;
  int digits = 0;  // of a fraction
  std::string_view rest;
};

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The text before the first layout element, the element and the text after it.
Chunk NextChunk(std::string_view layout) {
  // Takes the leftmost element, and at one position the longer spelling before the shorter one
  // that begins it: "January" before "Jan", "-070000" before "-0700" before "-07". Changing that
  // order would leave the tail of the long form behind as literal text.
  for (size_t i = 0; i < layout.size(); ++i) {
    std::string_view s = layout.substr(i);
    auto hit = [&](Std std, size_t len) { return Chunk{layout.substr(0, i), std, 0, layout.substr(i + len)}; };
    switch (layout[i]) {
      case 'J':
        if (StartsWith(s, "Jan")) return StartsWith(s, "January") ? hit(Std::kLongMonth, 7) : hit(Std::kMonth, 3);
        break;
      case 'M':
        if (StartsWith(s, "Mon")) return StartsWith(s, "Monday") ? hit(Std::kLongWeekDay, 6) : hit(Std::kWeekDay, 3);
        if (StartsWith(s, "MST")) return hit(Std::kTZ, 3);
        break;
      case '0':
        if (s.size() >= 2 && s[1] >= '1' && s[1] <= '6') {
          // Indexed by the second digit, from "01" for the month to "06" for the two-digit year,
          // so the order of the entries is the meaning.
          static const Std kStd[] = {Std::kZeroMonth, Std::kZeroDay, Std::kZeroHour12, Std::kZeroMinute,
                                     Std::kZeroSecond, Std::kYear};
          return hit(kStd[s[1] - '1'], 2);
        }
        if (StartsWith(s, "002")) return hit(Std::kZeroYearDay, 3);
        break;
      case '1':
        if (StartsWith(s, "15")) return hit(Std::kHour, 2);
        // A 1 that does not begin "15" is the month without padding, so a layout cannot carry it
        // as literal text.
        return hit(Std::kNumMonth, 1);
      case '2':
        if (StartsWith(s, "2006")) return hit(Std::kLongYear, 4);
        return hit(Std::kDay, 1);
      case '_':
        if (StartsWith(s, "_2")) {
          // The underscore is literal here and goes to the prefix; otherwise "_2" would match and
          // leave "006" behind.
          if (StartsWith(s, "_2006")) return Chunk{layout.substr(0, i + 1), Std::kLongYear, 0, layout.substr(i + 5)};
          return hit(Std::kUnderDay, 2);
        }
        if (StartsWith(s, "__2")) return hit(Std::kUnderYearDay, 3);
        break;
      case '3':
        return hit(Std::kHour12, 1);
      case '4':
        return hit(Std::kMinute, 1);
      case '5':
        return hit(Std::kSecond, 1);
      case 'P':
        if (StartsWith(s, "PM")) return hit(Std::kPM, 2);
        break;
      case 'p':
        if (StartsWith(s, "pm")) return hit(Std::kpm, 2);
        break;
      case '-':
        if (StartsWith(s, "-070000")) return hit(Std::kNumSecondsTz, 7);
        if (StartsWith(s, "-07:00:00")) return hit(Std::kNumColonSecondsTZ, 9);
        if (StartsWith(s, "-0700")) return hit(Std::kNumTZ, 5);
        if (StartsWith(s, "-07:00")) return hit(Std::kNumColonTZ, 6);
        if (StartsWith(s, "-07")) return hit(Std::kNumShortTZ, 3);
        break;
      case 'Z':
        if (StartsWith(s, "Z070000")) return hit(Std::kISO8601SecondsTZ, 7);
        if (StartsWith(s, "Z07:00:00")) return hit(Std::kISO8601ColonSecondsTZ, 9);
        if (StartsWith(s, "Z0700")) return hit(Std::kISO8601TZ, 5);
        if (StartsWith(s, "Z07:00")) return hit(Std::kISO8601ColonTZ, 6);
        if (StartsWith(s, "Z07")) return hit(Std::kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (s.size() >= 2 && (s[1] == '0' || s[1] == '9')) {
          char ch = s[1];
          size_t j = 1;
          while (j < s.size() && s[j] == ch) ++j;
          // A further digit means this is no fraction. In "02.01.2006" the run after the first
          // point is "0" and a 1 follows, so the point stays literal and "01" is found as the
          // month.
          if (!IsDigitAt(s, j)) {
            Chunk c = hit(ch == '0' ? Std::kFracSecond0 : Std::kFracSecond9, j);
            // The point is not counted: ".000" gives 3.
            c.digits = static_cast<int>(j - 1);
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{layout, Std::kNone, 0, {}};
}

const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The width counts digits without the sign, so -5 at width 2 gives "-05".
std::string Pad(int64_t value, int width, char fill = '0') {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), fill);
  return value < 0 ? "-" + digits : digits;
}

void FormatZone(std::string& out, long offset, Std std) {
  bool iso = std >= Std::kISO8601TZ && std <= Std::kISO8601ColonSecondsTZ;
  // Only the "Z" spellings shorten a zero offset; the numeric ones write "+0000" or the like.
  if (iso && offset == 0) {
    out += 'Z';
    return;
  }
  long minutes = offset / 60;
  long secs = offset % 60;
  // Division truncates toward zero, so both parts carry the sign. Both are tested because an
  // offset of -30 seconds has 0 minutes. For -19800 the parts are -330 and 0, written as "-05:30"
  // in the colon form.
  if (minutes < 0 || secs < 0) {
    out += '-';
    minutes = -minutes;
    secs = -secs;
  } else {
    out += '+';
  }
  out += Pad(minutes / 60, 2);
  bool colon = std == Std::kISO8601ColonTZ || std == Std::kNumColonTZ || std == Std::kISO8601ColonSecondsTZ ||
               std == Std::kNumColonSecondsTZ;
  bool short_form = std == Std::kISO8601ShortTZ || std == Std::kNumShortTZ;
  if (!short_form) {
    if (colon) out += ':';
    out += Pad(minutes % 60, 2);
  }
  bool with_seconds = std == Std::kISO8601SecondsTZ || std == Std::kNumSecondsTz ||
                      std == Std::kISO8601ColonSecondsTZ || std == Std::kNumColonSecondsTZ;
  if (with_seconds) {
    if (colon) out += ':';
    out += Pad(secs, 2);
  }
}

// Copies the literal text before each element, writes the element from the fields and goes on with
// the rest. The month must be 1 to 12 and the weekday 0 to 6, since they index the name tables.
std::string Format(const Civil& c, std::string_view layout) {
  std::string out;
  while (!layout.empty()) {
    Chunk chunk = NextChunk(layout);
    out += chunk.prefix;
    if (chunk.std == Std::kNone) break;
    layout = chunk.rest;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (chunk.std) {
      case Std::kLongYear: out += Pad(c.year, 4); break;
      // The second remainder keeps the two digits from going negative for years below 0: -1 gives
      // 99.
      case Std::kYear: out += Pad(((c.year % 100) + 100) % 100, 2); break;
      case Std::kLongMonth: out += kLongMonths[c.month - 1]; break;
      case Std::kMonth: out += std::string_view(kLongMonths[c.month - 1], 3); break;
      case Std::kNumMonth: out += std::to_string(c.month); break;
      case Std::kZeroMonth: out += Pad(c.month, 2); break;
      case Std::kLongWeekDay: out += kLongDays[c.weekday]; break;
      case Std::kWeekDay: out += std::string_view(kLongDays[c.weekday], 3); break;
      case Std::kDay: out += std::to_string(c.day); break;
      case Std::kUnderDay: out += Pad(c.day, 2, ' '); break;
      case Std::kZeroDay: out += Pad(c.day, 2); break;
      case Std::kUnderYearDay: out += Pad(c.yday, 3, ' '); break;
      case Std::kZeroYearDay: out += Pad(c.yday, 3); break;
      case Std::kHour: out += Pad(c.hour, 2); break;
      case Std::kHour12: out += std::to_string(hour12); break;
      case Std::kZeroHour12: out += Pad(hour12, 2); break;
      case Std::kMinute: out += std::to_string(c.minute); break;
      case Std::kZeroMinute: out += Pad(c.minute, 2); break;
      case Std::kSecond: out += std::to_string(c.second); break;
      case Std::kZeroSecond: out += Pad(c.second, 2); break;
      case Std::kPM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Std::kpm: out += c.hour >= 12 ? "pm" : "am"; break;
      case Std::kTZ:
        if (!c.abbrev.empty()) {
          out += c.abbrev;
        } else {
          // Without an abbreviation the offset stands in, as in "+08".
          FormatZone(out, c.offset, Std::kNumShortTZ);
        }
        break;
      case Std::kFracSecond0:
      case Std::kFracSecond9: {
        // Padding to nine digits first keeps leading zeros, and the cut truncates without
        // rounding. 120000000 nanoseconds give ".120" for ".000" and ".12" for ".999".
        std::string frac = Pad(c.nanos, 9).substr(0, static_cast<size_t>(chunk.digits));
        if (chunk.std == Std::kFracSecond9) {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          // A fraction of nothing but zeros drops its point as well.
          if (frac.empty()) break;
        }
        out += '.';
        out += frac;
        break;
      }
      // What remains are the numeric offset elements, since kNone has left the loop already.
      default: FormatZone(out, c.offset, chunk.std); break;
    }
  }
  return out;
}

// Reads 1 or 2 digits (exactly 2 when fixed).
bool GetNum(std::string_view& value, bool fixed, int& out) {
  if (!IsDigitAt(value, 0)) return false;
  // A lone digit is accepted only for unpadded elements. Two digits in a row are both taken even
  // then, so "12" is not read as 1.
  if (!IsDigitAt(value, 1)) {
    if (fixed) return false;
    out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

// Reads exactly n digits. The text moves forward only on success, but out may already have changed
// on failure.
bool GetDigits(std::string_view& value, size_t n, int& out) {
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigitAt(value, i)) return false;
    out = out * 10 + (value[i] - '0');
  }
  value.remove_prefix(n);
  return true;
}

// Compares without regard to ASCII case. A len of 0 means the full name, another value just that
// many first letters, so 3 matches "Jan" or "JAN". The index counts from 0.
bool MatchName(std::string_view& value, const char* const* names, size_t count, size_t len, int& index) {
  for (size_t i = 0; i < count; ++i) {
    std::string_view name = len == 0 ? std::string_view(names[i]) : std::string_view(names[i], len);
    if (value.size() < name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(value[k])) != std::tolower(static_cast<unsigned char>(name[k]))) {
        same = false;
        break;
      }
    }
    if (same) {
      index = static_cast<int>(i);
      value.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

bool ParseFraction(std::string_view& value, int64_t& nanos, int exact_digits) {
  // value starts with "." or ","
  size_t n = 1;
  while (IsDigitAt(value, n)) ++n;
  size_t digits = n - 1;
  // A count of 0 accepts a fraction of whatever length.
  if (exact_digits > 0 && digits != static_cast<size_t>(exact_digits)) return false;
  std::string frac(value.substr(1, digits));
  // Zeros are added on the right because the digits are decimals: "5" becomes 500000000
  // nanoseconds. Digits beyond the ninth are cut off, not rounded.
  frac.resize(9, '0');
  nanos = std::atoll(frac.substr(0, 9).c_str());
  value.remove_prefix(n);
  return true;
}

// has_offset tells an explicit offset of zero from a text that names none; ParseIn needs the
// difference to decide whether the zone applies.
struct Parsed {
  Civil civil;
  bool has_offset = false;
  long offset = 0;
  std::string abbrev;
};

// Reads the same spellings that FormatZone writes. On failure part of the text may already be
// consumed, which is harmless as ParseLayout then gives up the whole parse.
bool ParseOffset(std::string_view& value, Std std, long& offset) {
  bool iso = std >= Std::kISO8601TZ && std <= Std::kISO8601ColonSecondsTZ;
  if (iso && !value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    offset = 0;
    return true;
  }
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return false;
  int sign = value[0] == '-' ? -1 : 1;
  value.remove_prefix(1);
  bool colon = std == Std::kISO8601ColonTZ || std == Std::kNumColonTZ || std == Std::kISO8601ColonSecondsTZ ||
               std == Std::kNumColonSecondsTZ;
  bool short_form = std == Std::kISO8601ShortTZ || std == Std::kNumShortTZ;
  bool with_seconds = std == Std::kISO8601SecondsTZ || std == Std::kNumSecondsTz ||
                      std == Std::kISO8601ColonSecondsTZ || std == Std::kNumColonSecondsTZ;
  int hh = 0, mm = 0, ss = 0;
  if (!GetDigits(value, 2, hh)) return false;
  if (!short_form) {
    if (colon) {
      if (value.empty() || value[0] != ':') return false;
      value.remove_prefix(1);
    }
    if (!GetDigits(value, 2, mm)) return false;
  }
  if (with_seconds) {
    if (colon) {
      if (value.empty() || value[0] != ':') return false;
      value.remove_prefix(1);
    }
    if (!GetDigits(value, 2, ss)) return false;
  }
  // The sign covers all parts: "+05:30" gives 19800, "-05:30" gives -19800.
  offset = sign * (hh * 3600L + mm * 60L + ss);
  return true;
}

bool ParseAbbrev(std::string_view& value, std::string& abbrev) {
  // Tested ahead of the general rule so that exactly three letters are taken even when more
  // capitals follow.
  if (value.size() >= 3 && StartsWith(value, "UTC")) {
    abbrev = "UTC";
    value.remove_prefix(3);
    return true;
  }
  size_t n = 0;
  while (n < value.size() && n < 6 && std::isupper(static_cast<unsigned char>(value[n]))) ++n;
  // An abbreviation is a run of three to six capitals; a seventh stays in the text and has to
  // match the layout.
  if (n < 3) return false;
  abbrev = std::string(value.substr(0, n));
  value.remove_prefix(n);
  return true;
}

// The month must be 1 to 12, since it indexes the table; ParseLayout has checked that by the time
// it calls this.
int DaysIn(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && date::year{static_cast<int>(year)}.is_leap()) return 29;
  return kDays[month - 1];
}

// Walks the layout and the text side by side, and gives nothing at the first mismatch. Each pass
// matches literal text, then reads one element from the front of the value. Checks that need
// several fields wait until the loop has ended, because a layout may name them in whatever order.
std::optional<Parsed> ParseLayout(std::string_view layout, std::string_view value) {
  Parsed p;
  // A layout without a year, such as "Jan _2 15:04:05", leaves year 0. That is a leap year in this
  // calendar, so February 29 passes.
  p.civil.year = 0;
  int pm = -1;  // -1 unset, 0 am, 1 pm
  while (true) {
    Chunk chunk = NextChunk(layout);
    // Also compares the literal text behind the last element, because it runs before the kNone
    // test.
    if (value.substr(0, chunk.prefix.size()) != chunk.prefix) return std::nullopt;
    value.remove_prefix(chunk.prefix.size());
    if (chunk.std == Std::kNone) break;
    layout = chunk.rest;
    int n = 0;
    int index = 0;
    Civil& c = p.civil;
    switch (chunk.std) {
      case Std::kLongYear:
        if (!GetDigits(value, 4, n)) return std::nullopt;
        c.year = n;
        break;
      case Std::kYear:
        if (!GetDigits(value, 2, n)) return std::nullopt;
        // 69 to 99 fall in the 1900s and 00 to 68 in the 2000s: 70 gives 1970, 24 gives 2024.
        c.year = n >= 69 ? 1900 + n : 2000 + n;
        break;
      case Std::kLongMonth:
        if (!MatchName(value, kLongMonths, 12, 0, index)) return std::nullopt;
        c.month = index + 1;
        break;
      case Std::kMonth:
        if (!MatchName(value, kLongMonths, 12, 3, index)) return std::nullopt;
        c.month = index + 1;
        break;
      case Std::kNumMonth:
      case Std::kZeroMonth:
        if (!GetNum(value, chunk.std == Std::kZeroMonth, n) || n < 1 || n > 12) return std::nullopt;
        c.month = n;
        break;
      case Std::kLongWeekDay:
        // The weekday has to be a valid name but is neither stored nor compared with the date.
        if (!MatchName(value, kLongDays, 7, 0, index)) return std::nullopt;
        break;
      case Std::kWeekDay:
        if (!MatchName(value, kLongDays, 7, 3, index)) return std::nullopt;
        break;
      case Std::kDay:
      case Std::kUnderDay:
      case Std::kZeroDay:
        // The padded form puts a space before a single digit, as in "Jan  5"; GetNum would refuse
        // it.
        if (chunk.std == Std::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        if (!GetNum(value, chunk.std == Std::kZeroDay, n) || n < 1 || n > 31) return std::nullopt;
        c.day = n;
        break;
      case Std::kUnderYearDay:
      case Std::kZeroYearDay:
        // Day of the year: read and checked, not used to place the date.
        while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        if (!GetDigits(value, value.size() >= 3 && IsDigitAt(value, 2) ? 3 : (IsDigitAt(value, 1) ? 2 : 1), n) ||
            n < 1 || n > 366) {
          return std::nullopt;
        }
        break;
      case Std::kHour:
        // A single digit is accepted here as well, so "9:30" reads with "15:04".
        if (!GetNum(value, false, n) || n > 23) return std::nullopt;
        c.hour = n;
        break;
      case Std::kHour12:
      case Std::kZeroHour12:
        if (!GetNum(value, chunk.std == Std::kZeroHour12, n) || n > 12) return std::nullopt;
        // Kept as written for now; the AM or PM that shifts it may come later in the layout.
        c.hour = n;
        break;
      case Std::kMinute:
      case Std::kZeroMinute:
        if (!GetNum(value, chunk.std == Std::kZeroMinute, n) || n > 59) return std::nullopt;
        c.minute = n;
        break;
      case Std::kSecond:
      case Std::kZeroSecond: {
        if (!GetNum(value, chunk.std == Std::kZeroSecond, n) || n > 59) return std::nullopt;
        c.second = n;
        // A fraction after the seconds is read even when the layout has none.
        Chunk next = NextChunk(layout);
        // When the layout's own fraction comes next, it is left for that element to read.
        // Otherwise "10:20:30.5" still matches "15:04:05"; ParseIn returns whole seconds, so the
        // fraction has no effect there.
        bool layout_has_fraction = next.prefix.empty() &&
                                   (next.std == Std::kFracSecond0 || next.std == Std::kFracSecond9);
        if (!layout_has_fraction && value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          if (!ParseFraction(value, c.nanos, 0)) return std::nullopt;
        }
        break;
      }
      case Std::kPM:
      case Std::kpm: {
        std::string_view am = chunk.std == Std::kPM ? "AM" : "am";
        std::string_view pmw = chunk.std == Std::kPM ? "PM" : "pm";
        // The marker must match the layout's case, unlike month and weekday names.
        if (StartsWith(value, am)) {
          pm = 0;
        } else if (StartsWith(value, pmw)) {
          pm = 1;
        } else {
          return std::nullopt;
        }
        value.remove_prefix(2);
        break;
      }
      case Std::kTZ:
        if (!ParseAbbrev(value, p.abbrev)) return std::nullopt;
        break;
      case Std::kFracSecond0:
        if (value.empty() || (value[0] != '.' && value[0] != ',')) return std::nullopt;
        // This form needs the point and exactly as many digits as the layout shows; the nines form
        // below may be missing altogether.
        if (!ParseFraction(value, c.nanos, chunk.digits)) return std::nullopt;
        break;
      case Std::kFracSecond9:
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          if (!ParseFraction(value, c.nanos, 0)) return std::nullopt;
        }
        break;
      default:
        if (!ParseOffset(value, chunk.std, p.offset)) return std::nullopt;
        p.has_offset = true;
        break;
    }
  }
  // Text left over after the layout has ended makes the whole parse fail.
  if (!value.empty()) return std::nullopt;
  // 3 PM becomes 15, while 12 PM stays 12 and 12 AM becomes 0.
  if (pm == 1 && p.civil.hour < 12) p.civil.hour += 12;
  if (pm == 0 && p.civil.hour == 12) p.civil.hour = 0;
  // Tested last, when the month and year are known: February 29 passes in 2024 and fails in 2023.
  if (p.civil.day > DaysIn(p.civil.year, p.civil.month)) return std::nullopt;
  return p;
}

int64_t CivilAsUtc(const Civil& c) {
  return DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Decides which offset applies, in order: an explicit offset in the text, an abbreviation, then
// the given zone.
std::optional<int64_t> ParseIn(std::string_view layout, std::string_view text, Zone zone) {
  std::optional<Parsed> p = ParseLayout(layout, text);
  if (!p) return std::nullopt;
  // The offset counts seconds east, so it is subtracted: 08:00 at "+08:00" is 28800 - 28800,
  // midnight in universal time.
  if (p->has_offset) return CivilAsUtc(p->civil) - p->offset;
  if (!p->abbrev.empty()) {
    if (p->abbrev == "UTC" || p->abbrev == "GMT") return CivilAsUtc(p->civil);
    // The zone's own abbreviation at that time means the zone; another one is
    // taken at offset zero.
    int64_t in_zone = FromCivil(p->civil, zone);
    if (ToCivil(in_zone, 0, zone).abbrev == p->abbrev) return in_zone;
    return CivilAsUtc(p->civil);
  }
  return FromCivil(p->civil, zone);
}

std::string_view LayoutOf(std::string_view format) {
  struct Named {
    std::string_view name;
    std::string_view layout;
  };
  static const Named kNamed[] = {
      {"Ymd", "2006-01-02"},
      {"YmdHi", "2006-01-02 15:04"},
      {"ANSIC", "Mon Jan _2 15:04:05 2006"},
      {"UnixDate", "Mon Jan _2 15:04:05 MST 2006"},
      {"RFC822Z", "02 Jan 06 15:04 -0700"},
      {"RFC850", "Monday, 02-Jan-06 15:04:05 MST"},
      {"RFC1123", "Mon, 02 Jan 2006 15:04:05 MST"},
      {"RFC1123Z", "Mon, 02 Jan 2006 15:04:05 -0700"},
      {"RFC3339", "2006-01-02T15:04:05Z07:00"},
      {"RFC3339Nano", "2006-01-02T15:04:05.999999999Z07:00"},
      {"Kitchen", "3:04PM"},
      {"Stamp", "Jan _2 15:04:05"},
      {"StampMilli", "Jan _2 15:04:05.000"},
      {"StampMicro", "Jan _2 15:04:05.000000"},
      {"StampNano", "Jan _2 15:04:05.000000000"},
  };
  for (const Named& n : kNamed) {
    if (n.name == format) return n.layout;
  }
  // Unlisted names end here, "YmdHis" and an empty one included, so a caller gets a usable layout
  // for whatever name it passes.
  return "2006-01-02 15:04:05";
}

constexpr std::string_view kDateTimeLayout = "2006-01-02 15:04:05";
constexpr std::string_view kDateLayout = "2006-01-02";

// A year-month-day text as the Unix seconds of its midnight in universal time.
std::optional<int64_t> ReadDay(std::string_view text) {
  std::optional<Parsed> p = ParseLayout(kDateLayout, text);
  if (!p) return std::nullopt;
  return CivilAsUtc(p->civil);
}

int64_t Now(int64_t* nanos = nullptr) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (nanos != nullptr) *nanos = ns % 1000000000;
  return ns / 1000000000;
}

// Reads a whole number as the cron builders do: decimal with an optional sign,
// "0x" and hexadecimal digits, or a decimal fraction cut to its whole part;
// anything else is 0.
int64_t CronNumber(std::string_view text) {
  std::string s(text);
  if (s.empty()) return 0;
  char* end = nullptr;
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool hex = s.size() > start + 2 && s[start] == '0' && (s[start + 1] == 'x' || s[start + 1] == 'X');
  // Base 10 is fixed so that "08" and "09" read as 8 and 9 and not as broken octal numbers.
  long long v = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
  // Both tests together ask that something was read and nothing is left over; "7.9" stops at the
  // point and goes on to strtod.
  if (end != nullptr && *end == '\0' && end != s.c_str() + start) return v;
  double d = std::strtod(s.c_str(), &end);
  // strtod would also take exponents, hexadecimal, infinity and NaN; the letter test turns those
  // away, so "1e3" gives 0 and "7.9" gives 7.
  if (end != nullptr && *end == '\0' && end != s.c_str() && !hex && s.find_first_of("xXpPnNeEiI") == std::string::npos) {
    return static_cast<int64_t>(d);
  }
  return 0;
}

bool CronTime(std::string_view time, std::string& out) {
  std::vector<std::string> parts = Split(time, ":");
  if (parts.size() < 3) return false;
  // Cron lists the smallest unit first, so the order is reversed and leading zeros vanish:
  // "08:30:00" becomes "0 30 8". Parts after the third are ignored.
  out = std::to_string(CronNumber(parts[2])) + " " + std::to_string(CronNumber(parts[1])) + " " +
        std::to_string(CronNumber(parts[0]));
  return true;
}

}  // namespace

int64_t GetUnixTime() { return Now(); }
int64_t Time() { return Now(); }

// The count is in milliseconds since the epoch.
int64_t GetUnixNanoTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string GetCurrentDateTime(std::string_view layout) {
  int64_t nanos = 0;
  int64_t now = Now(&nanos);
  return Format(ToCivil(now, nanos, Zone{}), layout);
}

void InitTimeZone(std::string_view name) {
  std::string used(name);
  // A blank name means the machine's zone, the same as "Local".
  if (TrimStr(name).empty()) used = "Local";
  Zone zone;
  if (used != "Local") {
    try {
      // locate_zone throws for a name it does not know. The pointer then stays null, which
      // together with "Local" below selects the machine's zone.
      zone.tz = date::locate_zone(used);
    } catch (const std::exception& e) {
      Log(LogLevel::Error, std::string("time.LoadLocation err: ") + e.what(), {{"zone", used}});
      used = "Local";
    }
  }
  Log(LogLevel::Info, "time.LoadLocation zone: " + used);
  // Taken after the lookup and the logging, so readers wait only for the two assignments.
  std::lock_guard lock(g_zone_mu);
  g_parse_zone = zone;
  g_parse_zone_name = used;
}

std::string ParseZoneName() {
  std::lock_guard lock(g_zone_mu);
  return g_parse_zone_name;
}

namespace {

// The layouts of the date settings ("2006-01-02", "2006-01-02 15:04" and
// "2006-01-02 15:04:05"), written digit by digit; the same text as Format's.
// Nothing for other layouts and for years Format would write with more or
// fewer than four digits.
std::optional<std::string> FormatNumeric(const Civil& c, std::string_view layout) {
  std::size_t fields = 0;
  if (layout == kDateLayout) fields = 3;
  else if (layout == "2006-01-02 15:04") fields = 5;
  else if (layout == kDateTimeLayout) fields = 6;
  if (fields == 0 || c.year < 0 || c.year > 9999) return std::nullopt;
  // Exactly the length of "2006-01-02 15:04:05"; there is no terminator, so the length goes to the
  // string's constructor.
  char text[19];
  // Writes two digits, so the value must be 0 to 99. This is why the year is limited to 9999 above
  // and written as two halves.
  auto two = [&text](std::size_t at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  const int year = static_cast<int>(c.year);
  two(0, year / 100);
  two(2, year % 100);
  text[4] = '-';
  two(5, c.month);
  text[7] = '-';
  two(8, c.day);
  std::size_t size = 10;
  if (fields >= 5) {
    text[10] = ' ';
    two(11, c.hour);
    text[13] = ':';
    two(14, c.minute);
    size = 16;
  }
  if (fields == 6) {
    text[16] = ':';
    two(17, c.second);
    size = 19;
  }
  return std::string(text, size);
}

}  // namespace

std::string GetFormatDateTime(int64_t stamp, std::string_view format) {
  // "YmdHis" is not in LayoutOf's table and reaches its default, the full date and time.
  if (format.empty() || format == "Y-m-d H:i:s") format = "YmdHis";
  // Zero, negative and other stamps below 1000 give an empty text instead of a date around the
  // start of 1970.
  if (stamp < 1000) return "";
  const std::string_view layout = LayoutOf(format);
  const Civil civil = ToCivil(stamp, 0, Zone{});
  // The digit writer handles the common layouts; other layouts and unusual years go on to Format.
  if (std::optional<std::string> numeric = FormatNumeric(civil, layout)) return *std::move(numeric);
  return Format(civil, layout);
}

std::optional<int64_t> ParseDateTime(std::string_view text, std::string_view format) {
  return ParseIn(LayoutOf(format), text, ParseZone());
}

int64_t GetDateTimeToUnixStamp(std::string_view text, std::string_view format) {
  // A failed parse gives kZeroTimeUnix, which TimeToDateTime turns back into an empty text.
  // strToTime_DateTime gives 0 instead.
  return ParseDateTime(text, format).value_or(kZeroTimeUnix);
}

int64_t strToTime_DateTime(std::string_view value) {
  return ParseIn(kDateTimeLayout, value, ParseZone()).value_or(0);
}

// Null becomes "" and a number its decimal digits; neither fits the layout, so both give 0.
int64_t strToTime_DateTime(const boost::json::value& value) { return strToTime_DateTime(Interface2Str(value)); }

std::string TimeToDateTime(int64_t unix_seconds, int offset_seconds) {
  if (unix_seconds == kZeroTimeUnix) return "";
  // Only the offset passed in counts, not the machine's zone: second 0 with 28800 gives
  // "1970-01-01 08:00:00".
  const Civil civil = UtcCivil(unix_seconds, offset_seconds);
  if (std::optional<std::string> numeric = FormatNumeric(civil, kDateTimeLayout)) return *std::move(numeric);
  return Format(civil, kDateTimeLayout);
}

// Takes off the largest unit first and leaves out units that are zero: 93784 gives "1天2小时3分钟4秒",
// 86405 gives "1天5秒". Zero and negative input give an empty text.
std::string GetOffsetTimeText(int64_t seconds) {
  // Written into one buffer: a chart of thousands of overdue rows asks for
  // one text per row.
  char text[96];
  char* at = text;
  auto put = [&at](int64_t count, std::string_view unit) {
    // An int64 needs at most 20 characters. The day count has at most 15 digits and the later
    // counts two, so at + 24 stays inside the buffer.
    at = std::to_chars(at, at + 24, count).ptr;
    at = std::copy(unit.begin(), unit.end(), at);
  };
  if (seconds >= 86400) {
    put(seconds / 86400, "天");
    seconds %= 86400;
  }
  if (seconds >= 3600) {
    put(seconds / 3600, "小时");
    seconds %= 3600;
  }
  if (seconds >= 60) {
    put(seconds / 60, "分钟");
    seconds %= 60;
  }
  if (seconds >= 1) put(seconds, "秒");
  return std::string(text, at);
}

std::vector<std::string> GetDates(std::string_view start, std::string_view end) {
  std::vector<std::string> out;
  std::optional<int64_t> from = ReadDay(start);
  std::optional<int64_t> to = ReadDay(end);
  // Equal dates give an empty list, as do a start after the end and a date that does not parse.
  if (!from || !to || *from >= *to) return out;
  // Both ends are included. The days are midnights in universal time, so a step of 86400 seconds
  // lands on the next date whatever the local clock changes.
  for (int64_t day = *from; day <= *to; day += 86400) out.push_back(Format(UtcCivil(day, 0), kDateLayout));
  return out;
}

std::pair<int64_t, Error> CountWeekdays(std::string_view start, std::string_view end) {
  std::optional<int64_t> from = ReadDay(start);
  if (!from) return {0, Error("parsing time \"" + std::string(start) + "\" as \"2006-01-02\": cannot parse")};
  std::optional<int64_t> to = ReadDay(end);
  if (!to) return {0, Error("parsing time \"" + std::string(end) + "\" as \"2006-01-02\": cannot parse")};
  int64_t count = 0;
  // The end day is not counted: from a Friday to the following Monday the result is 1. A start on
  // or after the end gives 0 without an error.
  for (int64_t day = *from; day < *to; day += 86400) {
    int wd = UtcCivil(day, 0).weekday;
    if (wd >= 1 && wd <= 5) ++count;
  }
  return {count, {}};
}

// Both moments are split in the machine's zone, so the day changes at local midnight.
bool IsSameDay(int64_t stamp) {
  Civil a = ToCivil(stamp, 0, Zone{});
  Civil b = ToCivil(Now(), 0, Zone{});
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool IsSameMonth(int64_t stamp) {
  Civil a = ToCivil(stamp, 0, Zone{});
  Civil b = ToCivil(Now(), 0, Zone{});
  return a.year == b.year && a.month == b.month;
}

bool In7Day(int64_t stamp) {
  int64_t now = Now();
  // 604800 seconds are seven days of 86400. The window reaches into the past and the future, and a
  // stamp exactly seven days away is outside it.
  return stamp > now - 604800 && stamp < now + 604800;
}

std::string TimestampToCronExpression(int64_t stamp) {
  Civil c = ToCivil(stamp, 0, Zone{});
  // The fields are second, minute, hour, day, month and weekday, the last left open with "?"
  // because the day is given. The line holds no year.
  return std::to_string(c.second) + " " + std::to_string(c.minute) + " " + std::to_string(c.hour) + " " +
         std::to_string(c.day) + " " + std::to_string(c.month) + " ?";
}

std::string TimestampToCronExpression2(std::string_view time, std::string_view days) {
  std::string hms;
  if (!CronTime(time, hms)) return "";
  return hms + " */" + std::string(days) + " * ?";
}

std::string TimestampToCronExpression3(std::string_view time, std::string_view weekday) {
  std::string hms;
  if (!CronTime(time, hms)) return "";
  // The weekday takes the last field and the day stays "*": "08:30:00" with "1" gives "0 30 8 * *
  // 1".
  return hms + " * * " + std::string(weekday);
}

std::string TimestampToCronExpression4(std::string_view time, std::string_view day) {
  std::string hms;
  if (!CronTime(time, hms)) return "";
  return hms + " " + std::string(day) + " * ?";
}

std::string ScheduleCronText(int64_t schedule, int64_t start_time, std::string_view action_time,
                             std::string_view option) {
  // A one-time schedule uses only start_time; the repeating ones use only action_time and option.
  // An unknown schedule gives an empty text, as does a repeating one whose time has fewer than
  // three parts.
  switch (schedule) {
    case kScheduleOnce: return TimestampToCronExpression(start_time);
    case kScheduleEveryN: return TimestampToCronExpression2(action_time, option);
    case kScheduleWeekly: return TimestampToCronExpression3(action_time, option);
    case kScheduleMonthly: return TimestampToCronExpression4(action_time, option);
    default: return "";
  }
}

// Reverses ScheduleCronText for the repeating schedules by checking that the line has the shape
// its builder writes. A one-time line has no option and gives nothing.
std::optional<std::string> ScheduleOptionOf(int64_t schedule, std::string_view cron) {
  std::vector<std::string> fields = Split(cron, " ");
  // Split keeps empty pieces, so a doubled space raises the count and the line is refused.
  if (fields.size() != 6) return std::nullopt;
  const std::string& day = fields[3];
  const std::string& month = fields[4];
  const std::string& weekday = fields[5];
  switch (schedule) {
    case kScheduleEveryN:
      if (day.size() > 2 && day.starts_with("*/") && month == "*" && weekday == "?") return day.substr(2);
      break;
    case kScheduleWeekly:
      if (day == "*" && month == "*" && weekday != "?") return weekday;
      break;
    case kScheduleMonthly:
      if (!day.starts_with("*") && month == "*" && weekday == "?") return day;
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace morvane::utils
