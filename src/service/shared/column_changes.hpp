#pragma once

// The columns of a record that a write touches: whether values fit their
// columns, and the posted keys of a partial update turned into the columns to
// write, so that a wrong key or value is refused as the caller's mistake
// before anything reaches the database.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "orm/fields.hpp"
#include "orm/json.hpp"
#include "orm/meta.hpp"
#include "service/shared/error.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// ---- whether values fit their columns

// Whether a record's values fit the columns they are written to, checked
// before the write so that a value too long or too large is refused as the
// caller's mistake instead of failing in the database.
// "ParamError" naming the first of the listed columns (every stored column
// when none is listed) whose value its column cannot hold: a text longer than
// its char, varchar or text column (in characters, bytes for text), a number
// outside its integer column's range. With `copied_into`, the values must
// also fit the columns of that name in that table, which they are copied to
// later (a template's rows into a project's).
Error CheckColumnsFit(const orm::RecordMeta& meta, const void* record, const std::vector<std::string_view>& columns = {},
                      const orm::RecordMeta* copied_into = nullptr);

// ---- a partial update read into a record

// Each posted key must be a column of the record, each value of its column's
// type and fitting its column.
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

// ---- a partial update written as posted

// The posted changes of a partial update as the columns of a record's table.
// Every key must name a column that a change may write (not the id, not a
// stamp, not the soft-delete flag); a key that names none refuses the whole
// change before anything reaches the database, as does a value that the
// column cannot hold (a list or object for a column that is no text, a null
// for one that may not be NULL). A list or object for a text column is stored
// as its JSON text. "ParamError" with the refused key as its detail, or nothing.
utils::Error ColumnChanges(const orm::RecordMeta& meta, const boost::json::object& changes, orm::Map& out);

// The values of a partial update as posted (JSON key to value, the keys
// already reduced to the columns the update may write) as the mapper's
// column values: null, booleans, numbers and texts as they are. A list or an
// object is no column value: nothing then.
std::optional<orm::Map> ColumnValues(const boost::json::object& changes);

}  // namespace morvane::service
