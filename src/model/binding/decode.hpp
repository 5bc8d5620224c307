#pragma once

// Decoding of JSON bodies, query values and form values into the bound form of a
// request record: a JSON object that holds every top-level key of the record
// (embedded records lifted), each value of its declared type, absent fields at
// their zero value and absent nullable lists and maps as null. The generated
// record converts from this object; the rules are checked on it.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "model/binding/form.hpp"
#include "model/binding/shape.hpp"

namespace morvane::binding {

enum class JsonMode {
  // Types must match: a text for a number fails, and so does a number that does not fit its width.
  Strict,
  // Also accepts a number written as text (an empty text as 0), a number for a
  // text field, and true and false for an integer field (as 1 and 0).
  Lenient,
};

// The record with every field at its zero value, as JSON.
boost::json::object ZeroObject(const RecordShape& shape);
boost::json::value ZeroValue(const TypeShape& type);

// Decodes `in` (a JSON object, or null for "nothing given") over `out`, which
// starts as ZeroObject(shape) unless the caller passes its own start values.
bool DecodeJson(const RecordShape& shape, const boost::json::value& in, JsonMode mode, boost::json::object& out,
                std::string& error);

// Reads form values by the fields' query-form keys (a field whose form key is
// "-" by its field name). Scalars take the first value; an empty value is the
// zero value; lists take every value; records and maps are read as JSON text.
bool DecodeForm(const RecordShape& shape, const FormValues& values, boost::json::object& out, std::string& error);

}  // namespace morvane::binding
