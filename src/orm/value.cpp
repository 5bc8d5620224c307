/*
 * Converts between Unix seconds, calendar dates and RFC 3339 text, and turns names into snake
 * case. Both directions go through a count of whole days, which two inverse functions map to and
 * from a date in blocks of 400 years. Parse checks the text and its ranges before converting,
 * because the conversions are plain arithmetic and reject nothing. No state is kept between calls.
 */
#include "orm/value.hpp"

#include <cstdio>
#include <cstring>

#include "orm/meta.hpp"

namespace morvane::orm {
namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day falls at the end of a year and shifts no
  // later month; January and February belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to
  // 1970-01-01. For 1970-01-01 itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460, the first leap day of a block, gives
  // 1459 / 365 = 3 and so stays in year 3 as February 29.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Checks the bounds itself, so callers may ask past the end; after a failure `out` may hold part
// of a number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t CivilToUnix(int y, int mo, int d, int h, int mi, int s) {
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

void UnixToCivil(std::int64_t t, int& y, int& mo, int& d, int& h, int& mi, int& s) {
  // Rounds down for times before 1970, which keeps the remainder from going negative: -1 gives day
  // -1 and second 86399, that is 1969-12-31 23:59:59.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t rem = t - days * 86400;
  std::int64_t yy;
  unsigned mm, dd;
  CivilFromDays(days, yy, mm, dd);
  y = static_cast<int>(yy);
  mo = static_cast<int>(mm);
  d = static_cast<int>(dd);
  h = static_cast<int>(rem / 3600);
  mi = static_cast<int>(rem % 3600 / 60);
  s = static_cast<int>(rem % 60);
}

std::string DateTime::Rfc3339() const {
  char text[kRfc3339Room];
  return std::string(text, Rfc3339(text));
}

// The buffer needs kRfc3339Room bytes. Use the returned length, as the text is not always closed
// by a null character.
std::size_t DateTime::Rfc3339(char* text) const {
  if (!valid) {
    static constexpr std::string_view kNull = "0001-01-01T00:00:00Z";
    std::memcpy(text, kNull.data(), kNull.size());
    return kNull.size();
  }
  int y, mo, d, h, mi, s;
  UnixToCivil(unix, y, mo, d, h, mi, s);
  // Years of four digits, all but a few, are written digit by digit; the
  // others as printf writes them (a sign, more digits).
  if (y < 0 || y > 9999)
    return static_cast<std::size_t>(
        std::snprintf(text, kRfc3339Room, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s));
  auto two = [](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(text, y / 100);
  two(text + 2, y % 100);
  text[4] = '-';
  two(text + 5, mo);
  text[7] = '-';
  two(text + 8, d);
  text[10] = 'T';
  two(text + 11, h);
  text[13] = ':';
  two(text + 14, mi);
  text[16] = ':';
  two(text + 17, s);
  text[19] = 'Z';
  return 20;
}

std::optional<DateTime> DateTime::Parse(std::string_view t) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  // The length is tested before the separators are indexed, so the order of these conditions
  // matters.
  if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' || !Digits(t, 8, 2, d))
    return std::nullopt;
  size_t pos = 10;
  std::int64_t offset = 0;
  if (pos < t.size()) {
    if (t[pos] != 'T' && t[pos] != 't' && t[pos] != ' ') return std::nullopt;
    if (!Digits(t, pos + 1, 2, h) || t.size() < pos + 9 || t[pos + 3] != ':' || !Digits(t, pos + 4, 2, mi) ||
        t[pos + 6] != ':' || !Digits(t, pos + 7, 2, s))
      return std::nullopt;
    pos += 9;
    if (pos < t.size() && t[pos] == '.') {
      ++pos;
      while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    }
    if (pos < t.size()) {
      if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
      } else if (t[pos] == '+' || t[pos] == '-') {
        int oh, om;
        if (!Digits(t, pos + 1, 2, oh) || t.size() < pos + 6 || t[pos + 3] != ':' || !Digits(t, pos + 4, 2, om))
          return std::nullopt;
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted at the end:
        // 02:00:00+02:00 becomes 00:00:00 UTC. Text without a zone counts as UTC.
        offset = (oh * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
      }
    }
    if (pos != t.size()) return std::nullopt;
  }
  // Second 60 is let through for leap seconds and carries into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The text Rfc3339 writes for a value that is not valid reads back as the default DateTime.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && s == 0 && offset == 0) return DateTime{};
  return DateTime::FromUnix(CivilToUnix(y, mo, d, h, mi, s) - offset);
}

std::string SnakeCase(std::string_view in) {
  auto up = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lo = [](char c) { return c >= 'a' && c <= 'z'; };
  auto dg = [](char c) { return c >= '0' && c <= '9'; };
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!in.empty() && sp(in.front())) in.remove_prefix(1);
  while (!in.empty() && sp(in.back())) in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() + 4);
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    char n = i + 1 < in.size() ? in[i + 1] : 0;
    char p = i > 0 ? in[i - 1] : 0;
    if ((up(c) && (lo(n) || dg(n))) || (lo(c) && (up(n) || dg(n))) || (dg(c) && (up(n) || lo(n)))) {
      // Ends a run of capitals before the word that follows: JSONText becomes json_text.
      if (up(c) && up(p) && lo(n)) out += '_';
      out += up(c) ? static_cast<char>(c - 'A' + 'a') : c;
      // Marks a change after the current character, so UserID gives user_id and Sha256Sum gives
      // sha_256_sum.
      if (lo(c) || dg(c) || dg(n)) out += '_';
    } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
      out += '_';
    } else {
      out += up(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

}  // namespace morvane::orm
