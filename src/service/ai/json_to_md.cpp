/*
 * Decodes a JSON text and walks it recursively, appending Markdown to one output string.
 * ToMarkdown picks the form by the value's type; headings and bullets call back into it for nested
 * values with a level one higher, and that level sets both heading depth and bullet indent. Tables
 * end the recursion: a container inside a cell is written as compact JSON with sorted keys.
 * Tag-like lines are escaped last, on the finished text, so they are judged as they stand in the
 * output.
 */
#include "service/ai/json_to_md.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "orm/json.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

namespace {

// Every number of the decoded text is a double, as the converter reads JSON.
double AsDouble(const json::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  // The value must be a number, which Scalar checks first. What is neither double nor int64 can
  // then only be a uint64, an integer too large for int64.
  return static_cast<double>(v.get_uint64());
}

std::string Scalar(const json::value& v) {
  // A null under a heading stands alone on its line, so SanitizeHtml escapes it as a tag line;
  // after a bullet the line starts with a dash and the text stays as written.
  if (v.is_null()) return "<nil>";
  if (v.is_bool()) return v.get_bool() ? "true" : "false";
  if (v.is_number()) return ScalarNumber(AsDouble(v));
  if (v.is_string()) return std::string(v.get_string());
  return SortedJson(v);
}

// A table cell: null is empty, containers their compact JSON.
std::string CellText(const json::value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_object() || v.is_array()) return SortedJson(v);
  return Scalar(v);
}

// Rebuilds the value at every depth, inserting members in key order, which json::object keeps.
// Arrays keep their order: {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}.
json::value Sorted(const json::value& v) {
  if (v.is_array()) {
    json::array out;
    for (const auto& e : v.get_array()) out.push_back(Sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<const json::key_value_pair*> members;
  for (const auto& m : v.get_object()) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  json::object out;
  for (auto* m : members) out[m->key()] = Sorted(m->value());
  return out;
}

// Only the outermost visible characters count, whatever lies between them. A blank line has none
// and is no tag line.
bool IsTagLine(std::string_view piece) {
  auto first = piece.find_first_not_of(" \t\r\v\f");
  if (first == std::string_view::npos) return false;
  auto last = piece.find_last_not_of(" \t\r\v\f");
  return piece[first] == '<' && piece[last] == '>';
}

// Works byte by byte; the bytes of a multi-byte UTF-8 character never equal one of these ASCII
// signs, so other text passes unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Every piece gets a line feed, the last one too, so the result has one more than the input:
// "a\nb" becomes "a\nb\n".
std::string SanitizeHtml(std::string_view text) {
  std::string out;
  while (true) {
    auto nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    out += IsTagLine(piece) ? HtmlEscape(piece) : std::string(piece);
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string ScalarNumber(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back as the same double, far
  // fewer than the buffer holds.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // "d.ddde±XX": the digits and the decimal exponent.
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  std::string out = negative ? "-" : "";
  // 1500000 has digits "15" and exponent 6 and gives "1.5e+06"; 0.00012 has exponent -4 and gives
  // "0." + "000" + "12"; 120000 has exponent 5 and is padded with four zeros; 1234.5 is split
  // after four digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += tail;
  } else if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    out += digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

std::string SortedJson(const json::value& v) { return orm::json::Serialize(Sorted(v), orm::json::Escaping::kHtml); }

utils::Error Converter::Convert(std::string_view json_text, std::string& out) const {
  out.clear();
  json::value v;
  try {
    v = orm::json::Parse(json_text);
  } catch (const std::exception& e) {
    return utils::Error(std::string("JSON 解析失败: ") + e.what());
  }
  std::string rendered;
  ToMarkdown(v, 1, rendered);
  out = SanitizeHtml(rendered);
  return {};
}

void Converter::ToMarkdown(const json::value& v, int level, std::string& out) const {
  if (v.is_string()) {
    out += v.get_string();
    out += "\n\n";
  } else if (v.is_array()) {
    const auto& arr = v.get_array();
    if (arr.empty()) return;
    // The first element alone chooses between table and list, so it must exist; an empty array has
    // returned by now and writes nothing.
    if (arr[0].is_object()) ArrayOfObjectsToTable(v, out);
    else ArrayToList(v, level, out);
  } else if (v.is_object()) {
    ObjectToMarkdown(v, level, out);
  } else {
    out += Scalar(v);
    out += "\n\n";
  }
}

void Converter::ObjectToMarkdown(const json::value& v, int level, std::string& out) const {
  for (const auto& m : v.get_object()) {
    out += std::string(static_cast<size_t>(level), '#');
    out += ' ';
    out += m.key();
    out += "\n\n";
    // {"a":{"b":1}} gives "# a", then "## b", then "1".
    ToMarkdown(m.value(), level + 1, out);
  }
}

void Converter::ArrayToList(const json::value& v, int level, std::string& out) const {
  for (const auto& e : v.get_array()) {
    // A list at the top level has level 1 and no indent; one under a top-level key has level 2 and
    // gets ListIndent once.
    for (int i = 1; i < level; ++i) out += ListIndent;
    out += "- ";
    if (e.is_object() || e.is_array()) {
      out += '\n';
      ToMarkdown(e, level + 1, out);
    } else {
      out += Scalar(e);
      out += '\n';
    }
  }
  out += '\n';
}

void Converter::ArrayOfObjectsToTable(const json::value& v, std::string& out) const {
  const auto& arr = v.get_array();
  std::vector<std::string> keys;
  // The first object fixes the columns and their order; members that only later objects have are
  // not shown.
  for (const auto& m : arr[0].get_object()) keys.emplace_back(m.key());
  auto join = [&out](const std::vector<std::string>& cells) {
    out += "| ";
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += " | ";
      out += cells[i];
    }
    out += " |\n";
  };
  join(keys);
  std::string marker = TableAlignment == "left"     ? ":---"
                       : TableAlignment == "right"  ? "---:"
                       : TableAlignment == "center" ? ":---:"
                                                    : "---";
  out += "| ";
  for (size_t i = 0; i < keys.size(); ++i) out += marker + " | ";
  out += '\n';
  for (const auto& e : arr) {
    if (!e.is_object()) continue;
    std::vector<std::string> cells;
    for (const auto& k : keys) {
      const json::value* cell = e.get_object().if_contains(k);
      // A missing key still yields an empty cell, which keeps the later cells under their
      // headings.
      cells.push_back(cell ? CellText(*cell) : "");
    }
    join(cells);
  }
  out += '\n';
}

}  // namespace morvane::service::ai
