/*
 * Parses comma-separated rule texts and checks a bound record's values against them. CheckRules
 * walks the shape through CheckFields, which parses each field's text with ParseRules and tests
 * the value with Passes. Failed rules are collected in a list that BindingFailureText can turn
 * into text, while a rule text that cannot be parsed stops the walk with an error.
 */
#include "model/binding/rules.hpp"

#include <boost/json/value.hpp>
#include <charconv>
#include <cctype>

namespace morvane::binding {
namespace json = boost::json;
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Succeeds only when the whole text is a number. A leading plus sign is refused, as
// std::from_chars does not take one.
bool ParseNumber(std::string_view text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "é" is C3 A9: C3
  // counts and A9 does not, which gives 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A decimal number text: optional sign, digits, optionally '.' and digits.
bool IsNumberText(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  std::size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  // At least one digit must come before any point, so ".5" and the empty text fail.
  if (i == 0) return false;
  if (i == s.size()) return true;
  // A point needs a digit after it: "5." fails and "-1.5" passes.
  if (s[i] != '.' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Decides what "required" treats as missing: null, false, 0 and "" are, but an empty list is not.
bool IsZero(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return !v.get_bool();
    case json::kind::int64: return v.get_int64() == 0;
    case json::kind::uint64: return v.get_uint64() == 0;
    case json::kind::double_: return v.get_double() == 0;
    case json::kind::string: return v.get_string().empty();
    case json::kind::array:
    case json::kind::object: return false;  // present, even when empty
  }
  return true;
}

// The measure that min and max compare: length, size or value.
bool Measure(const json::value& v, double& out) {
  if (v.is_string()) return out = static_cast<double>(Utf8Length(v.get_string())), true;
  if (v.is_array()) return out = static_cast<double>(v.get_array().size()), true;
  if (v.is_object()) return out = static_cast<double>(v.get_object().size()), true;
  if (v.is_null()) return out = 0, true;
  if (v.is_number()) return out = v.to_number<double>(), true;
  if (v.is_bool()) return out = v.get_bool() ? 1 : 0, true;
  return false;
}

bool Passes(const Rule& rule, const json::value& v, const TypeShape& type) {
  if (rule.name == "required") {
    // A map that is never absent (always {}) is present only with some key.
    if (type.kind == Kind::Map && !type.nullable) return v.is_object() && !v.get_object().empty();
    return !IsZero(v);
  }
  if (rule.name == "min" || rule.name == "max") {
    double bound = 0, measure = 0;
    // The result can be ignored because ParseRules has already refused a parameter that is not a
    // number.
    ParseNumber(rule.param, bound);
    if (!Measure(v, measure)) return false;
    return rule.name == "min" ? measure >= bound : measure <= bound;
  }
  // Only texts are tested, so null and actual numbers pass, while an empty text fails.
  if (rule.name == "number") return !v.is_string() || IsNumberText(v.get_string());
  if (rule.name == "direction") {
    if (!v.is_string()) return false;
    std::string lower(v.get_string());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty direction passes, so the rule alone does not make the field mandatory; null fails
    // above.
    return lower.empty() || lower == "asc" || lower == "desc";
  }
  return false;
}

// False means a rule text could not be parsed, not that a value failed. Failed values are appended
// to `failures` and the walk goes on, so callers must look at both.
bool CheckFields(const RecordShape& shape, const std::string& prefix, const json::object& bound, RuleSet set,
                 std::vector<RuleFailure>& failures, std::string& error) {
  for (const FieldShape& f : shape.fields) {
    // The field's path is written for the fields that carry rules only: most
    // fields have none, and every request that binds a record passes here.
    if (f.embed && f.type.Resolved()) {
      // The path gains the embedded record's field name, but the values are still looked up in the
      // same object, where embedded keys sit at the top level.
      if (!CheckFields(*f.type.Resolved(), prefix + "." + f.name, bound, set, failures, error)) return false;
      continue;
    }
    const std::string& text = set == RuleSet::Binding ? f.binding : f.validate;
    if (text.empty()) continue;
    const std::string path = prefix + "." + f.name;
    std::vector<Rule> rules;
    if (!ParseRules(text, rules, error)) {
      error = path + ": " + error;
      return false;
    }
    // A key missing from the object is checked as null, so "required" fails on it.
    static const json::value null_value;
    auto it = bound.find(f.json);
    const json::value& v = it == bound.end() ? null_value : it->value();
    for (const Rule& rule : rules) {
      if (!Passes(rule, v, f.type)) {
        // Stores the address of the field, so the shape must outlive the failures.
        failures.push_back(RuleFailure{&f, path, rule});
        // One failure per field: with "required,min=3" an empty text reports only "required".
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Splits "required, min=3" into a rule without a parameter and one with the parameter "3". Empty
// items are skipped, and `out` is cleared first.
bool ParseRules(std::string_view text, std::vector<Rule>& out, std::string& error) {
  out.clear();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    Rule rule;
    std::size_t eq = item.find('=');
    rule.name = std::string(Trim(item.substr(0, eq)));
    if (eq != std::string_view::npos) rule.param = std::string(Trim(item.substr(eq + 1)));
    bool takes_param = rule.name == "min" || rule.name == "max";
    bool known = takes_param || rule.name == "required" || rule.name == "number" || rule.name == "direction";
    if (!known) {
      error = "unknown rule '" + rule.name + "'";
      return false;
    }
    double bound;
    // The equals sign must be present exactly when the rule takes a parameter, so "min",
    // "required=1" and "min=x" all fail. The parsed number is dropped, since the rule keeps its
    // text.
    if (takes_param != (eq != std::string_view::npos) || (takes_param && !ParseNumber(rule.param, bound))) {
      error = "bad parameter of rule '" + std::string(item) + "'";
      return false;
    }
    out.push_back(std::move(rule));
  }
  return true;
}

bool CheckRules(const RecordShape& shape, const json::object& bound, RuleSet set, std::vector<RuleFailure>& failures,
                std::string& error) {
  return CheckFields(shape, shape.name, bound, set, failures, error);
}

// Writes one line per failure, in the order found, with no trailing newline; an empty list gives
// an empty text.
std::string BindingFailureText(const std::vector<RuleFailure>& failures) {
  std::string out;
  for (const RuleFailure& f : failures) {
    if (!out.empty()) out += '\n';
    out += "Key: '" + f.path + "' Error:Field validation for '" + f.field->name + "' failed on the '" + f.rule.name +
           "' tag";
  }
  return out;
}

}  // namespace morvane::binding
