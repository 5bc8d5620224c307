/*
 * Tests decoded values for emptiness, joins lists into text and reads lists of unsigned ids out of
 * JSON, comma-separated text and typed vectors. The Implode overloads and ArrayUintToStr all go
 * through Join, which takes the member's formatter as an argument. Id text is read by ReadUint
 * after TrimStr has removed its blanks, or by ReadUintArray when it is a JSON array;
 * ArrayStrToArrayUint has its own signed reading. Nothing is kept between calls.
 */
#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "orm/json.hpp"
#include "utils/convert.hpp"

namespace morvane::utils {
namespace {

template <class T, class F>
std::string Join(std::string_view separator, const std::vector<T>& list, F text) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += separator;
    out += text(list[i]);
  }
  return out;
}

// A decimal unsigned number and nothing else.
bool ReadUint(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  // For an unsigned target from_chars takes neither a sign nor blanks, and it reports overflow as
  // an error. Comparing end with the end of the text refuses trailing characters, so "12a" fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A JSON array of unsigned integers. A member of another kind fails the read
// when strict, and gives 0 at its place otherwise.
bool ReadUintArray(std::string_view text, std::vector<uint64_t>& out, bool strict) {
  boost::system::error_code ec;
  // The error_code overload reports malformed text through ec instead of throwing.
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec || !v.is_array()) return false;
  out.clear();
  for (const auto& item : v.get_array()) {
    // The parser stores a whole number as int64 when it fits and as uint64 only above that range,
    // so both kinds have to be accepted.
    if (item.is_uint64()) {
      out.push_back(item.get_uint64());
    } else if (item.is_int64() && item.get_int64() >= 0) {
      out.push_back(static_cast<uint64_t>(item.get_int64()));
    } else if (strict) {
      // The members read so far stay in out; the strict caller then builds its result afresh with
      // SplitIds.
      return false;
    } else {
      out.push_back(0);
    }
  }
  return true;
}

std::vector<uint64_t> SplitIds(std::string_view text) {
  std::vector<uint64_t> out;
  for (const std::string& piece : Split(text, ",")) {
    uint64_t id = 0;
    // Unreadable pieces leave no gap: "1, x,3" gives 1 and 3.
    if (ReadUint(TrimStr(piece), id)) out.push_back(id);
  }
  return out;
}

}  // namespace

bool Empty(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return true;
    case boost::json::kind::bool_:
      return !value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64() == 0;
    case boost::json::kind::uint64:
      return value.get_uint64() == 0;
    case boost::json::kind::double_:
      // Negative zero compares equal to 0 and counts as empty; NaN does not.
      return value.get_double() == 0;
    case boost::json::kind::string:
      return value.get_string().empty();
    case boost::json::kind::array:
      return value.get_array().empty();
    case boost::json::kind::object:
      return value.get_object().empty();
  }
  return false;
}

bool IsEmpty(const boost::json::value& value) {
  if (!value.is_array() && !value.is_object()) return Empty(value);
  std::string text = orm::json::Serialize(value);
  return text == "[]" || text == "{}" || text == "null";
}

std::string Implode(std::string_view separator, const std::vector<double>& list) {
  return Join(separator, list, [](double v) { return FormatFloat(v); });
}
std::string Implode(std::string_view separator, const std::vector<int64_t>& list) {
  return Join(separator, list, [](int64_t v) { return std::to_string(v); });
}
std::string Implode(std::string_view separator, const std::vector<int>& list) {
  return Join(separator, list, [](int v) { return std::to_string(v); });
}
std::string Implode(std::string_view separator, const std::vector<std::string>& list) {
  return Join(separator, list, [](const std::string& v) { return v; });
}

std::string ArrayUintToStr(const std::vector<uint64_t>& ids, std::string_view separator) {
  return Join(separator, ids, [](uint64_t v) { return std::to_string(v); });
}

std::string Header2Str(const std::map<std::string, std::vector<std::string>>& headers) {
  std::string out;
  for (const auto& [name, values] : headers) out += name + ": " + Implode(",", values) + "\r\n";
  return out;
}

std::vector<uint64_t> ArrayStrToArrayUint(const std::vector<std::string>& texts) {
  std::vector<uint64_t> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    std::string_view digits = text;
    // from_chars accepts a leading "-" but no "+", so the plus is taken off here, and "+-5" is
    // refused below.
    bool plus = !digits.empty() && digits[0] == '+';
    if (plus) digits.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    bool whole = end == digits.data() + digits.size() && !digits.empty() && !(plus && digits[0] == '-');
    // On overflow from_chars still moves end past the digits but leaves v alone, so the limit is
    // chosen by the sign: "99999999999999999999" gives 9223372036854775807.
    if (ec == std::errc::result_out_of_range && whole) {
      v = digits[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    } else if (ec != std::errc() || !whole) {
      v = 0;
    }
    // The cast wraps modulo 2^64: "-1" becomes 18446744073709551615. A push for each text keeps
    // the positions aligned with the input.
    out.push_back(static_cast<uint64_t>(v));
  }
  return out;
}

std::pair<bool, int> InArrayInterface(const boost::json::value& value, const boost::json::value& list) {
  if (!list.is_array()) return {false, -1};
  const auto& items = list.get_array();
  for (size_t i = 0; i < items.size(); ++i) {
    // The library's == treats a signed 1 and an unsigned 1 as equal; the kind test keeps them
    // apart.
    if (items[i].kind() == value.kind() && items[i] == value) return {true, static_cast<int>(i)};
  }
  return {false, -1};
}

bool IsSlice(const boost::json::value& value) { return value.is_array(); }

std::vector<uint64_t> Interface2UintArr(const boost::json::value& value) {
  std::vector<uint64_t> out;
  if (value.is_null()) return out;
  if (value.is_string()) {
    std::string_view text(value.get_string().data(), value.get_string().size());
    if (text.empty()) return out;
    // "[1,2]" is read as JSON. "1,2" is not valid JSON and "5" is no array, so both go on to the
    // comma split.
    if (ReadUintArray(text, out, true)) return out;
    return SplitIds(text);
  }
  // A value that is not an array gives an empty list here: the number 5 yields nothing, while the
  // text "5" above yields one id.
  if (!ReadUintArray(orm::json::Serialize(value), out, false)) out.clear();
  return out;
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const boost::json::value& list) {
  if (list.is_null()) return {{}, ""};
  if (!list.is_array()) return {{}, "unsupported type"};
  std::vector<uint64_t> out;
  for (const auto& item : list.get_array()) {
    uint64_t id = 0;
    // Going through text decides what counts: 2.0 becomes "2" and is taken, while 2.5 and null
    // become "2.5" and "" and are skipped.
    if (ReadUint(TrimStr(Interface2Str(item)), id)) out.push_back(id);
  }
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(std::string_view bytes) {
  std::vector<uint64_t> out;
  // Each byte is one id, so "AB" gives 65 and 66. The unsigned type keeps bytes from 0x80 up from
  // turning negative.
  for (unsigned char c : bytes) out.push_back(c);
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<int64_t>& list) {
  std::vector<uint64_t> out;
  for (int64_t v : list) out.push_back(static_cast<uint64_t>(v));
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<double>& list) {
  std::vector<uint64_t> out;
  // The step through int64_t gives negative numbers a defined wrap: -1.9 is cut to -1 and becomes
  // 18446744073709551615.
  for (double v : list) out.push_back(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v))));
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<float>& list) {
  std::vector<uint64_t> out;
  for (float v : list) out.push_back(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v))));
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<std::string>& list) {
  std::vector<uint64_t> out;
  for (const std::string& text : list) {
    uint64_t id = 0;
    if (ReadUint(TrimStr(text), id)) out.push_back(id);
  }
  return {out, ""};
}

std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<uint64_t>& list) { return {list, ""}; }

std::map<std::string, std::string> MapInterface2MapStr(const std::map<std::string, boost::json::value>& map) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : map) out.emplace(key, Interface2Str(value));
  return out;
}

std::string GetFncName(std::string_view name) {
  // The slash is cut first so that dots in the path do not matter: "v1.2/pkg.Run" becomes
  // "pkg.Run", then "Run". A missing separator leaves the name as it is.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t colons = name.rfind("::"); colons != std::string_view::npos) name.remove_prefix(colons + 2);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return std::string(name);
}

}  // namespace morvane::utils
