/*
 * Turns JSON values and numbers into text and supplies byte-level string helpers that use no
 * locale. The JSON form of Interface2Str switches on the value's kind, sends doubles through
 * FormatFloat and leaves booleans, arrays and objects to the JSON serializer. StrReplaceAll runs
 * ReplaceAll once per map entry. The functions keep no state, so they can be called in any order.
 */
#include "utils/convert.hpp"

#include <boost/json.hpp>

#include "orm/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvane::utils {

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Fixed notation with the fewest digits that read back as the same double;
  // the largest doubles need 309 digits before the point, the smallest 1074
  // after it.
  char buf[1100];
  // A sign, "0." and 1074 decimals make 1077 characters, so the buffer has room. to_chars writes
  // no terminator, hence the explicit end.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string Interface2Str(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "";
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    case boost::json::kind::double_:
      return FormatFloat(value.get_double());
    default:
      return orm::json::Serialize(value);
  }
}

std::uint64_t ParseId(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so the loop cannot wrap.
  if (text.empty() || text.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

std::string TrimStr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsSpace(c)) out += c;
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without advancing, which would loop forever.
  if (from.empty()) return text;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t hit = text.find(from, start);
    if (hit == std::string::npos) break;
    out.append(text, start, hit - start);
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" to "a" gives "aa".
    start = hit + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t points) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cut falls at the lead byte of the first code point too many. The result is a view into
    // the caller's text.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == points) return text.substr(0, i);
  }
  return text;
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string StrReplaceAll(std::string text, const std::map<std::string, std::string>& replacements) {
  // Entries run in key order: with a to b and b to c, "a" ends as "c".
  for (const auto& [from, to] : replacements) text = ReplaceAll(std::move(text), from, to);
  return text;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t hit = text.find(separator, start);
    if (hit == std::string_view::npos) break;
    out.emplace_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  // The rest is added even when empty, so "a," gives "a" and "".
  out.emplace_back(text.substr(start));
  return out;
}

}  // namespace morvane::utils
