/*
 * Turns a flat JSON object into mapper column values one key at a time, giving up on the whole
 * object at the first list or nested object.
 */
#include "service/shared/column_values.hpp"

#include <string>

namespace morvane::service {

std::optional<orm::Map> ColumnValues(const boost::json::object& changes) {
  orm::Map out;
  for (const auto& [key, value] : changes) {
    orm::Value column;
    switch (value.kind()) {
      // The column keeps its default-constructed value, so a posted null still gets an entry.
      case boost::json::kind::null: break;
      case boost::json::kind::bool_: column = value.get_bool(); break;
      case boost::json::kind::int64: column = value.get_int64(); break;
      case boost::json::kind::uint64: column = value.get_uint64(); break;
      case boost::json::kind::double_: column = value.get_double(); break;
      case boost::json::kind::string: column = std::string(value.get_string()); break;
      default: return std::nullopt;
    }
    out.emplace(std::string(key), std::move(column));
  }
  return out;
}

}  // namespace morvane::service
