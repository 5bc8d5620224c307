#include "service/shared/column_changes.hpp"

#include <cstdint>
#include <string>

namespace morvane::service::detail {
namespace {

bool IsInteger(orm::Type t) {
  switch (t) {
    case orm::Type::kInt8: case orm::Type::kInt16: case orm::Type::kInt32: case orm::Type::kInt64:
    case orm::Type::kUInt8: case orm::Type::kUInt16: case orm::Type::kUInt32: case orm::Type::kUInt64:
      return true;
    default: return false;
  }
}

// A text of 1 to 19 decimal digits as its number.
bool Digits(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return true;
}

}  // namespace

Error NormalizedColumns(const orm::RecordMeta& meta, const boost::json::object& columns, boost::json::object& out,
                        std::vector<std::string_view>& names) {
  out.clear();
  names.clear();
  for (const auto& [key, value] : columns) {
    const orm::FieldMeta* field = meta.Column(key);
    if (field == nullptr || !field->IsColumn() || field->Has(orm::kPk))
      return Error::Key("ParamError").Detail(std::string(meta.table) + " has no field " + std::string(key));
    names.push_back(field->column);
    std::uint64_t number = 0;
    if (IsInteger(field->type) && value.is_string() && Digits(value.get_string(), number)) {
      out[key] = number;
    } else {
      out[key] = value;
    }
  }
  return {};
}

}  // namespace morvane::service::detail
