/*
 * Maps one parsed JSON value to a column value by testing its kind.
 */
#include "orm/json_column.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace morvane::orm::json {

Value ColumnValue(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_double()) return v.as_double();
  if (v.is_bool()) return static_cast<std::int64_t>(v.as_bool() ? 1 : 0);
  if (v.is_null()) return Value(nullptr);
  // Only arrays and objects are left here; [1, 2] becomes the text [1,2].
  return boost::json::serialize(v);
}

}  // namespace morvane::orm::json
