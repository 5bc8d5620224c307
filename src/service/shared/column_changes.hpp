#pragma once

// The posted keys of a partial update turned into the columns to write: each
// key must be a column of the record, each value of its column's type and
// fitting its column, so that a wrong value is refused as the caller's
// mistake before anything reaches the database.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "service/shared/column_fit.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

namespace detail {
// The values with a text of decimal digits given for an integer column turned
// into that number (form bodies post every value as text); "ParamError"
// naming the first key that is no column of the record.
Error NormalizedColumns(const orm::RecordMeta& meta, const boost::json::object& columns, boost::json::object& out,
                        std::vector<std::string_view>& names);
}  // namespace detail

// Reads the posted columns into `row` and gives the values to write, which
// refer to `row` (keep it alive until they are written).
template <class T>
Error ColumnChanges(const boost::json::object& columns, T& row, orm::Map& out) {
  out.clear();
  const orm::RecordMeta& meta = T::Meta();
  boost::json::object values;
  std::vector<std::string_view> names;
  if (Error e = detail::NormalizedColumns(meta, columns, values, names)) return e;
  try {
    FromJson(boost::json::value(std::move(values)), row);
  } catch (const std::exception& e) {
    return Error::Key("ParamError").Detail(e.what());
  }
  if (Error e = CheckColumnsFit(meta, &row, names)) return e;
  for (std::string_view name : names) out[std::string(name)] = orm::FieldValue(*meta.Column(name), &row);
  return {};
}

}  // namespace morvane::service
