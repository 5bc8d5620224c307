#pragma once

// Conversion of values of every kind to text, and the small text helpers that
// the translation and the handlers share.

#include <boost/json/fwd.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace morvane::utils {

// The shortest decimal that reads back as the same double, in plain notation
// (never an exponent): 0.5, 12, 1000000000000000000000, 0.000001.
std::string FormatFloat(double value);

// Any value to text: null gives "", a text itself, numbers in decimal (plain,
// shortest for doubles; a float is widened to double first), anything else
// (boolean, list, map) its JSON text (orm::json::Serialize).
std::string Interface2Str(const boost::json::value& value);
inline std::string Interface2Str(std::string_view text) { return std::string(text); }
inline std::string Interface2Str(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string Interface2Str(const std::string& text) { return text; }
inline std::string Interface2Str(bool value) { return value ? "true" : "false"; }
inline std::string Interface2Str(double value) { return FormatFloat(value); }
inline std::string Interface2Str(float value) { return FormatFloat(static_cast<double>(value)); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string Interface2Str(T value) {
  return std::to_string(value);
}

// A decimal id of at most 19 digits; 0 for anything else (a sign, blanks, an
// empty text, more digits).
std::uint64_t ParseId(std::string_view text);

// The text with every whitespace character (space, tab, line feed, carriage
// return, form feed) removed, also inside it.
std::string TrimStr(std::string_view text);

// The text with the ASCII capitals A-Z lowered; every other byte (UTF-8
// sequences included) as it is.
std::string LowerAscii(std::string_view text);

// The first `points` code points of a UTF-8 text (the whole text when it holds
// no more), cut before a lead byte so that no sequence is split.
std::string_view Utf8Prefix(std::string_view text, std::size_t points);

// The code points of a UTF-8 text: its bytes that do not continue a sequence.
std::size_t Utf8Length(std::string_view text);

// The text without the slashes it ends with.
std::string WithoutTrailingSlashes(std::string text);

// Each entry of the map in turn: every occurrence of the key replaced by the
// value, applied to the result of the entry before.
std::string StrReplaceAll(std::string text, const std::map<std::string, std::string>& replacements);

// Every occurrence of from in text replaced by to (nothing when from is empty).
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The pieces of text between the separators; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// ---- emptiness of decoded values ----

// True for null, false, a number equal to 0, and an empty text, list or map.
bool Empty(const boost::json::value& value);
// The same test written through the JSON text of composite values ("[]", "{}"
// and "null" count as empty); for decoded values the two agree.
bool IsEmpty(const boost::json::value& value);

// ---- lists and maps ----

// The list's members joined by the separator (doubles in plain notation).
std::string Implode(std::string_view separator, const std::vector<double>& list);
std::string Implode(std::string_view separator, const std::vector<int64_t>& list);
std::string Implode(std::string_view separator, const std::vector<int>& list);
std::string Implode(std::string_view separator, const std::vector<std::string>& list);
// Any other kind of value gives "".
template <class T>
std::string Implode(std::string_view, const T&) {
  return "";
}

std::string ArrayUintToStr(const std::vector<uint64_t>& ids, std::string_view separator);

// "Name: value1,value2\r\n" for each header.
std::string Header2Str(const std::map<std::string, std::vector<std::string>>& headers);

// Each text read as a signed decimal integer and kept as an unsigned id: 0
// when it does not read, the nearest limit beyond the 64-bit range, negative
// numbers wrapped around.
std::vector<uint64_t> ArrayStrToArrayUint(const std::vector<std::string>& texts);

// (found, index) of the first member equal to the value (same kind, same
// contents); (false, -1) when there is none or the list is not a list.
std::pair<bool, int> InArrayInterface(const boost::json::value& value, const boost::json::value& list);
template <class T>
std::pair<bool, int> InArrayInterface(const T& value, const std::vector<T>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == value) return {true, static_cast<int>(i)};
  }
  return {false, -1};
}

bool IsSlice(const boost::json::value& value);
template <class T>
bool IsSlice(const std::vector<T>&) {
  return true;
}

// Ids from a value: a text is read as a JSON array of unsigned numbers, else
// as a comma-separated list (pieces that do not read are skipped); any other
// value through its JSON text, where a member that is not an unsigned number
// gives 0 at its place.
std::vector<uint64_t> Interface2UintArr(const boost::json::value& value);
inline std::vector<uint64_t> Interface2UintArr(const std::vector<uint64_t>& ids) { return ids; }

// Ids from a list: signed numbers and fractions (cut toward zero) taken as
// unsigned, texts read as decimal with their blanks removed (pieces that do not
// read skipped), decoded values through their text; any other value fails with
// "unsupported type".
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const boost::json::value& list);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(std::string_view bytes);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<int64_t>& list);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<double>& list);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<float>& list);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<std::string>& list);
std::pair<std::vector<uint64_t>, std::string> AnyToUintSlice(const std::vector<uint64_t>& list);

// The JSON array text of AnyToUintSlice ("[1,2]"), or "[]" when it fails.
template <class T>
std::string AnySliceToJson(const T& list) {
  auto [ids, err] = AnyToUintSlice(list);
  if (!err.empty()) return "[]";
  return "[" + ArrayUintToStr(ids, ",") + "]";
}

// Each value turned into text by Interface2Str.
std::map<std::string, std::string> MapInterface2MapStr(const std::map<std::string, boost::json::value>& map);

// A qualified function name cut after its last "/", then after its last "."
// (or "::") when the rest holds one: "pkg/event.IssueAdd" gives "IssueAdd".
std::string GetFncName(std::string_view qualified_name);

}  // namespace morvane::utils
