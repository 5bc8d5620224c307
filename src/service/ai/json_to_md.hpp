#pragma once

// Turns a JSON text into Markdown for a language model: objects become
// headings, arrays of objects tables, other arrays bullet lists; lines that
// look like an HTML tag are escaped.

#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace boost::json {
class value;
}

namespace morvane::service::ai {

class Converter {
 public:
  // "left", "right" or "center"; any other text gives no alignment marker.
  std::string TableAlignment = "center";
  // Written once per nesting level in front of a bullet.
  std::string ListIndent = "  ";

  // The Markdown form of a JSON text; a text that is not JSON gives
  // "JSON 解析失败: <decoder error>" and an empty result.
  utils::Error Convert(std::string_view json_text, std::string& out) const;

 private:
  void ToMarkdown(const boost::json::value& v, int level, std::string& out) const;
  void ObjectToMarkdown(const boost::json::value& v, int level, std::string& out) const;
  void ArrayToList(const boost::json::value& v, int level, std::string& out) const;
  void ArrayOfObjectsToTable(const boost::json::value& v, std::string& out) const;
};

inline Converter NewConverter() { return Converter{}; }

// The text of a number as the converter writes it: the shortest digits that
// read back, plain for decimal exponents -4..5, otherwise "1.5e+06".
std::string ScalarNumber(double d);
// The JSON text of a value with the members of every object in sorted order,
// "<", ">" and "&" escaped.
std::string SortedJson(const boost::json::value& v);

}  // namespace morvane::service::ai
