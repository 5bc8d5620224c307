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

// JSON text of a value with every number in plain notation (integers in
// decimal, doubles as FormatFloat writes them).
std::string JsonText(const boost::json::value& value);

// Any value to text: null gives "", a text itself, numbers in decimal (plain,
// shortest for doubles; a float is widened to double first), anything else
// (boolean, list, map) its JSON text.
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

// The text with every whitespace character (space, tab, line feed, carriage
// return, form feed) removed, also inside it.
std::string TrimStr(std::string_view text);

// Each entry of the map in turn: every occurrence of the key replaced by the
// value, applied to the result of the entry before.
std::string StrReplaceAll(std::string text, const std::map<std::string, std::string>& replacements);

// Every occurrence of from in text replaced by to (nothing when from is empty).
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The pieces of text between the separators; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

}  // namespace morvane::utils
