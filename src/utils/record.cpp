/*
 * Turns condition lists into JSON text and supplies the kind and type words that the record
 * templates compare, report or return.
 */
#include "utils/record.hpp"

#include "records/column_types.hpp"

namespace morvane::utils {

std::string Filters2JsonStr(const std::vector<model::IssueCondition>& conditions) {
  try {
    return orm::json::Encode(conditions);
  } catch (const std::exception&) {
    return "[]";
  }
}

}  // namespace morvane::utils

namespace morvane::utils::detail {

std::string JsonKind(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    // Signed, unsigned and floating-point numbers share this word, so CopyFieldsByJson lets a 5
    // replace a 2.5.
    default: return "number";
  }
}

std::string TypeName(std::string_view cpp_type) {
  if (cpp_type == "double") return "float64";
  // Each count must equal its prefix's length: "list<string>" matches on its first 5 characters. A
  // shorter name is compared whole, since substr clamps.
  if (cpp_type.substr(0, 5) == "list<" || cpp_type.substr(0, 14) == "nullable_list<" || cpp_type.substr(0, 4) == "map<" ||
      cpp_type == "any") {
    return "";
  }
  return std::string(cpp_type);
}

}  // namespace morvane::utils::detail
