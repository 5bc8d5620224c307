#include "utils/local_zone.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace morvane::utils {
namespace local_zone {

constexpr int64_t kSecondsPerDay = 86400;

struct Type {
  long offset = 0;
  bool isdst = false;
  std::string abbrev;
};

// One change of the rule text: day `d` of the year counted from 1 without
// leap days (J), day `d` counted from 0 (plain), or weekday `d` of week `n`
// of month `m` (M); at `secs` of local time.
struct Rule {
  enum Kind { kJulian0, kJulian1, kMonth } kind = kJulian0;
  int d = 0;
  int m = 0;
  int n = 0;
  long secs = 2 * 3600;
};

// The rule text at the end of a zone file ("CET-1CEST,M3.5.0,M10.5.0/3").
struct Footer {
  std::string std_name;
  long std_offset = 0;  // east of UTC
  bool has_dst = false;
  std::string dst_name;
  long dst_offset = 0;
  Rule start;  // to summer time, in standard time
  Rule end;    // back, in summer time
};

// Seconds of 0:00 UTC on January 1st of `year`, as the C library counts them
// for its rules (years up to 1970 count from 1970 itself).
int64_t YearStart(int64_t year) {
  if (year <= 1970) return 0;
  return ((year - 1970) * 365 + ((year - 1) / 4 - 1970 / 4) - ((year - 1) / 100 - 1970 / 100) +
          ((year - 1) / 400 - 1970 / 400)) *
         kSecondsPerDay;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr int kMonthYearDay[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// The moment (UTC) at which a rule changes the clock in `year`, given the
// offset in force before the change.
int64_t ChangeAt(const Rule& rule, int64_t year, long offset) {
  int64_t t = YearStart(year);
  switch (rule.kind) {
    case Rule::kJulian1:
      t += (rule.d - 1) * kSecondsPerDay;
      if (rule.d >= 60 && IsLeap(year)) t += kSecondsPerDay;
      break;
    case Rule::kJulian0:
      t += rule.d * kSecondsPerDay;
      break;
    case Rule::kMonth: {
      const int* myday = &kMonthYearDay[IsLeap(year) ? 1 : 0][rule.m];
      t += myday[-1] * kSecondsPerDay;
      // The weekday of the month's first day (Zeller's congruence).
      const int64_t m1 = (rule.m + 9) % 12 + 1;
      const int64_t yy0 = rule.m <= 2 ? year - 1 : year;
      const int64_t yy1 = yy0 / 100;
      const int64_t yy2 = yy0 % 100;
      int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      int64_t d = rule.d - dow;
      if (d < 0) d += 7;
      for (int i = 1; i < rule.n; ++i) {
        if (d + 7 >= myday[0] - myday[-1]) break;
        d += 7;
      }
      t += d * kSecondsPerDay;
      break;
    }
  }
  return t - offset + rule.secs;
}

// The civil year (UTC) of a moment.
int64_t UtcYear(int64_t unix_seconds) {
  int64_t days = unix_seconds / kSecondsPerDay;
  if (unix_seconds % kSecondsPerDay < 0) --days;
  // Days to civil date (proleptic Gregorian), years starting in March.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// ---- the rule text ----

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadName(std::string_view& s, std::string& name) {
  size_t n = 0;
  while (n < s.size() && IsAlpha(s[n])) ++n;
  if (n >= 3) {
    name.assign(s.substr(0, n));
    s.remove_prefix(n);
    return true;
  }
  if (s.empty() || s[0] != '<') return false;
  n = 1;
  while (n < s.size() && (IsAlpha(s[n]) || IsDigit(s[n]) || s[n] == '+' || s[n] == '-')) ++n;
  if (n >= s.size() || s[n] != '>' || n - 1 < 3) return false;
  name.assign(s.substr(1, n - 1));
  s.remove_prefix(n + 1);
  return true;
}

bool ReadNumber(std::string_view& s, long& value) {
  size_t n = 0;
  value = 0;
  while (n < s.size() && IsDigit(s[n]) && n < 4) value = value * 10 + (s[n++] - '0');
  if (n == 0 || (n < s.size() && IsDigit(s[n]))) return false;
  s.remove_prefix(n);
  return true;
}

// hh[:mm[:ss]] in seconds, the parts bounded as the C library bounds them:
// those of an offset (24 hours, 59 minutes and seconds), a change's time not.
bool ReadClock(std::string_view& s, long& seconds, bool bounded) {
  long hh = 0, mm = 0, ss = 0;
  if (!ReadNumber(s, hh)) return false;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!ReadNumber(s, mm)) return false;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!ReadNumber(s, ss)) return false;
    }
  }
  if (bounded) {
    hh = std::min(hh, 24L);
    mm = std::min(mm, 59L);
    ss = std::min(ss, 59L);
  }
  seconds = hh * 3600 + mm * 60 + ss;
  return true;
}

// An offset west of UTC as written ("-1", "3", "+5:30") to seconds east.
bool ReadOffset(std::string_view& s, long& east) {
  long sign = -1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? 1 : -1;
    s.remove_prefix(1);
  }
  long seconds = 0;
  if (!ReadClock(s, seconds, true)) return false;
  east = sign * seconds;
  return true;
}

bool ReadRule(std::string_view& s, Rule& rule) {
  if (s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  if (s.empty()) return false;
  long value = 0;
  if (s[0] == 'J' || IsDigit(s[0])) {
    rule.kind = s[0] == 'J' ? Rule::kJulian1 : Rule::kJulian0;
    if (s[0] == 'J') s.remove_prefix(1);
    if (!ReadNumber(s, value) || value > 365 || (rule.kind == Rule::kJulian1 && value == 0)) return false;
    rule.d = static_cast<int>(value);
  } else if (s[0] == 'M') {
    rule.kind = Rule::kMonth;
    s.remove_prefix(1);
    long m = 0, n = 0, d = 0;
    if (!ReadNumber(s, m) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!ReadNumber(s, n) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!ReadNumber(s, d)) return false;
    if (m < 1 || m > 12 || n < 1 || n > 5 || d > 6) return false;
    rule.m = static_cast<int>(m);
    rule.n = static_cast<int>(n);
    rule.d = static_cast<int>(d);
  } else {
    return false;
  }
  rule.secs = 2 * 3600;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    long sign = 1;
    if (!s.empty() && s[0] == '-') {
      sign = -1;
      s.remove_prefix(1);
    }
    long seconds = 0;
    if (!ReadClock(s, seconds, false)) return false;
    rule.secs = sign * seconds;
  }
  return true;
}

// The rule texts that zone files carry; nothing for any other form, which
// the C library would read with defaults of its own.
std::optional<Footer> ReadFooter(std::string_view s) {
  Footer f;
  if (!ReadName(s, f.std_name) || !ReadOffset(s, f.std_offset)) return std::nullopt;
  if (s.empty()) return f;
  f.has_dst = true;
  if (!ReadName(s, f.dst_name)) return std::nullopt;
  f.dst_offset = f.std_offset + 3600;
  if (!s.empty() && s[0] != ',' && !ReadOffset(s, f.dst_offset)) return std::nullopt;
  if (!ReadRule(s, f.start) || !ReadRule(s, f.end) || !s.empty()) return std::nullopt;
  return f;
}

// ---- the zone file ----

struct Zone {
  std::optional<std::string> tz;  // the TZ value it was read for
  bool usable = false;
  std::vector<int64_t> at;        // the moments of change, ascending
  std::vector<uint8_t> type_after;  // the type in force from each
  std::vector<Type> types;
  size_t before = 0;  // the type before the first change
  bool has_footer = false;
  std::optional<Footer> footer;

  bool Matches(const char* value) const {
    return value == nullptr ? !tz.has_value() : tz.has_value() && *tz == value;
  }

  bool At(int64_t t, LocalOffset& out) const {
    if (!usable) return false;
    const Type* type = nullptr;
    if (at.empty() || t < at.front()) {
      type = &types[before];
    } else if (t >= at.back()) {
      if (!has_footer) {
        type = &types[type_after.back()];
      } else {
        if (!footer) return false;
        bool dst = false;
        if (footer->has_dst) {
          const int64_t year = UtcYear(t);
          const int64_t start = ChangeAt(footer->start, year, footer->std_offset);
          const int64_t end = ChangeAt(footer->end, year, footer->dst_offset);
          dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
        }
        out.offset = dst ? footer->dst_offset : footer->std_offset;
        out.abbrev = dst ? footer->dst_name : footer->std_name;
        return true;
      }
    } else {
      const size_t i = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), t) - at.begin());
      type = &types[type_after[i - 1]];
    }
    out.offset = type->offset;
    out.abbrev = type->abbrev;
    return true;
  }
};

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int64_t Be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{Be32(p)} << 32) | uint64_t{Be32(p + 4)});
}

// Reads the 64-bit part of a zone file into `zone`; false when the file is
// not one that this reader takes on.
bool ReadZoneFile(const std::string& data, Zone& zone) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  constexpr size_t kHeader = 44;
  auto counts = [&](size_t at, uint32_t c[6]) {
    if (at + kHeader > size || std::memcmp(p + at, "TZif", 4) != 0) return false;
    for (int i = 0; i < 6; ++i) c[i] = Be32(p + at + 20 + 4 * i);
    return true;
  };
  uint32_t c[6];
  if (!counts(0, c) || p[4] < '2') return false;
  // The 32-bit part, skipped.
  size_t at = kHeader + size_t{c[3]} * 5 + size_t{c[4]} * 6 + c[5] + size_t{c[2]} * 8 + c[1] + c[0];
  if (!counts(at, c)) return false;
  const uint32_t isutcnt = c[0], isstdcnt = c[1], leapcnt = c[2], timecnt = c[3], typecnt = c[4], charcnt = c[5];
  at += kHeader;
  if (leapcnt != 0 || typecnt == 0 || charcnt == 0 || typecnt > 256) return false;
  const size_t body = size_t{timecnt} * 9 + size_t{typecnt} * 6 + charcnt + isstdcnt + isutcnt;
  if (at + body > size) return false;
  const unsigned char* times = p + at;
  const unsigned char* idx = times + size_t{timecnt} * 8;
  const unsigned char* infos = idx + timecnt;
  const char* chars = reinterpret_cast<const char*>(infos + size_t{typecnt} * 6);
  for (uint32_t i = 0; i < timecnt; ++i) {
    zone.at.push_back(Be64(times + size_t{i} * 8));
    if (idx[i] >= typecnt) return false;
    zone.type_after.push_back(idx[i]);
    if (i > 0 && zone.at[i] <= zone.at[i - 1]) return false;
  }
  for (uint32_t i = 0; i < typecnt; ++i) {
    const unsigned char* info = infos + size_t{i} * 6;
    const uint8_t isdst = info[4], name = info[5];
    if (isdst > 1 || name >= charcnt) return false;
    Type type;
    type.offset = static_cast<int32_t>(Be32(info));
    type.isdst = isdst == 1;
    type.abbrev = std::string(chars + name, strnlen(chars + name, charcnt - name));
    zone.types.push_back(std::move(type));
  }
  // Before the first change: the first standard-time type, else the first.
  zone.before = 0;
  while (zone.before < zone.types.size() && zone.types[zone.before].isdst) ++zone.before;
  if (zone.before == zone.types.size()) zone.before = 0;
  // The rule text between two line ends at the end of the file; none when empty.
  std::string_view rest(data.data() + at + body, size - at - body);
  if (rest.size() >= 2 && rest.front() == '\n' && rest.back() == '\n') {
    std::string_view text = rest.substr(1, rest.size() - 2);
    zone.has_footer = !text.empty();
    if (zone.has_footer) {
      if (text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
      zone.footer = ReadFooter(text);
    }
  } else if (!rest.empty()) {
    return false;
  }
  return true;
}

// The zone for a value of TZ (null when unset), read as the C library reads it.
std::unique_ptr<Zone> Load(const char* tz) {
  auto zone = std::make_unique<Zone>();
  if (tz != nullptr) zone->tz = tz;
  std::string path;
  if (tz == nullptr) {
    path = "/etc/localtime";
  } else {
    const char* name = *tz == '\0' ? "Universal" : tz;
    if (*name == ':') ++name;
    if (*name == '/') {
      path = name;
    } else {
      const char* dir = std::getenv("TZDIR");
      if (dir == nullptr || *dir == '\0') dir = "/usr/share/zoneinfo";
      path = std::string(dir) + "/" + name;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return zone;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Zone read;
  read.tz = zone->tz;
  if (ReadZoneFile(data, read)) {
    read.usable = true;
    *zone = std::move(read);
  }
  return zone;
}

std::atomic<const Zone*> g_current{nullptr};
std::mutex g_load_mu;
// Every zone read stays alive: a reader may still hold the one that TZ's
// change replaced. A new one is read only when TZ changes (tests).
std::vector<std::unique_ptr<Zone>>& Loaded() {
  static auto* loaded = new std::vector<std::unique_ptr<Zone>>();
  return *loaded;
}

// The zone for a value of TZ: the one in use when it was read for that value.
const Zone* ZoneFor(const char* tz) {
  const Zone* zone = g_current.load(std::memory_order_acquire);
  if (zone != nullptr && zone->Matches(tz)) return zone;
  std::lock_guard lock(g_load_mu);
  zone = g_current.load(std::memory_order_acquire);
  if (zone != nullptr && zone->Matches(tz)) return zone;
  Loaded().push_back(Load(tz));
  zone = Loaded().back().get();
  g_current.store(zone, std::memory_order_release);
  return zone;
}

// What a thread saw of the environment when it last looked TZ up, so that a
// look-up costs a few comparisons instead of a scan of every variable. The
// C library's setenv, putenv and unsetenv each change one of these: the array
// (a new one when a variable is added to the first), the entry after the last
// (one added in place), the last entry (entries moved down by a removal), or
// TZ's entry (a new text for TZ).
struct EnvSeen {
  char** env = nullptr;
  std::size_t count = 0;
  char* last = nullptr;
  std::size_t tz_at = 0;
  char* tz_entry = nullptr;  // null when TZ is unset
  const Zone* zone = nullptr;

  bool Unchanged() const {
    char** now = environ;
    if (zone == nullptr || now == nullptr || now != env || now[count] != nullptr) return false;
    if (count > 0 && now[count - 1] != last) return false;
    return tz_entry == nullptr || now[tz_at] == tz_entry;
  }

  void Look() {
    env = environ;
    count = 0;
    last = nullptr;
    tz_entry = nullptr;
    if (env != nullptr) {
      for (; env[count] != nullptr; ++count) {
        if (tz_entry == nullptr && std::strncmp(env[count], "TZ=", 3) == 0) {
          tz_at = count;
          tz_entry = env[count];
        }
      }
      if (count > 0) last = env[count - 1];
    }
    zone = ZoneFor(tz_entry != nullptr ? tz_entry + 3 : nullptr);
  }
};

const Zone& Current() {
  thread_local EnvSeen seen;
  if (!seen.Unchanged()) seen.Look();
  return *seen.zone;
}

}  // namespace local_zone

bool LocalOffsetAt(int64_t unix_seconds, LocalOffset& out) {
  // Far beyond any date a record holds, where year arithmetic would overflow.
  constexpr int64_t kBound = int64_t{1} << 50;
  if (unix_seconds > kBound || unix_seconds < -kBound) return false;
  return local_zone::Current().At(unix_seconds, out);
}

}  // namespace morvane::utils
