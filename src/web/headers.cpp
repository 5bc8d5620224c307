/*
 * Holds header fields as an ordered list with case-insensitive names, and converts percent-encoded
 * text and HTTP dates. Lookups scan the list from the front, and Set is a removal followed by an
 * append. The decoding and date parsing functions report malformed input through their result, an
 * empty optional or 0, rather than by throwing.
 */
#include "web/headers.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace web {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Protocol tokens are ASCII: their case is folded without the locale.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && lower(x) != lower(y)) return false;
  }
  return true;
}

// Returns the first match in order of insertion. The view points into the stored field, so it must
// not be used after the headers change.
std::optional<std::string_view> Headers::Find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsNoCase(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

// A missing field and one with an empty value look the same here; Find tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  auto v = Find(name);
  return v ? *v : std::string_view();
}

std::vector<std::string_view> Headers::GetAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (EqualsNoCase(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

// Removes every field of that name, so one remains, placed at the end of the list and spelled as
// given here.
void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsNoCase(f.first, name); });
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// One bad escape rejects the whole text. "%41" gives 4 * 16 + 1 = 65, the letter "A".
std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow the percent sign: "%4" has size 2, and 0 + 2 >= 2 refuses it before
      // text[i + 2] is read.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Slashes stay, so a whole path can be passed, but a percent sign becomes "%25"; text that is
// already encoded would be encoded twice.
std::string PercentEncodePath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned, because a negative value would break both isalnum and the
  // index into kHex. The byte 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {
// Indexed by tm_wday, where Sunday is 0. Fixed English names keep the dates independent of the
// locale.
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// For example, 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Returns 0 for text it cannot parse, which is also the value of the epoch itself.
long long ParseHttpDate(std::string_view text) {
  // Only the preferred form is accepted ("Sun, 06 Nov 1994 08:49:37 GMT").
  if (text.size() != 29 || text.substr(25) != " GMT") return 0;
  std::tm tm{};
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  char mon[4] = {0};
  std::string copy(text);
  // Starts behind the five characters of "Sun, ", so the weekday is not checked. The copy supplies
  // the terminating null that sscanf needs and a string_view lacks.
  if (std::sscanf(copy.c_str() + 5, "%2d %3s %4d %2d:%2d:%2d", &day, mon, &year, &h, &m, &s) != 6) return 0;
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(mon) == kMonths[i]) month = i;
  }
  if (month < 0) return 0;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  return static_cast<long long>(timegm(&tm));
}

}  // namespace web
