#pragma once

// The five ways a request record is bound from a request. Each gives the bound
// form of the record (see decode.hpp) or the binding failure's text; the
// generated record converts from the bound form.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "model/binding/decode.hpp"
#include "model/binding/request_view.hpp"
#include "model/binding/shape.hpp"

namespace morvane::binding {

struct Bound {
  boost::json::object value;
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// Way 1, the handler base's body binding: a Content-Type of exactly
// "application/json" decodes the body by the JSON keys (for a GET request too);
// any other request goes to BindEngine. The `binding` rules are checked.
Bound BindBody(const RecordShape& shape, const RequestView& request);

// Way 2, the handler base's query binding: each query key that is a JSON key of
// the record (embedded records' keys included) takes its first value, converted
// by the field's type (an integer that does not parse is 0; booleans are true
// for 1, t, T, true, True and TRUE), and the result is decoded leniently. A list
// or record field given in the query fails. Fields that the query does not name
// keep their `start` values. The rules are not checked.
Bound BindQuery(const RecordShape& shape, const RequestView& request);
Bound BindQuery(const RecordShape& shape, const RequestView& request, boost::json::object start);

// Way 3, the web engine's binding by method and content type: a GET request
// reads its query by the form keys; a JSON media type reads the body by the JSON
// keys; a multipart form reads its values by the form keys, and a url-encoded
// form its body values before the query values; any other type reads the query.
// The `binding` rules are checked.
Bound BindEngine(const RecordShape& shape, const RequestView& request);
// Way 3 in its JSON-only form: the body is JSON whatever the content type.
Bound BindJsonBody(const RecordShape& shape, const RequestView& request);

// Way 4, the partial-update filter: the posted key-value map (ReadPostMap), then
// KeepRecordKeys.
struct PostMap {
  boost::json::object values;
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};
// A multipart form (values up to kMultipartMemory bytes; files left out) or a
// JSON object (when the content type contains "json"), or a form of content type
// exactly "application/x-www-form-urlencoded"; form values are the first value
// of each key, as text. Any other content type gives an empty map.
PostMap ReadPostMap(const RequestView& request);
// Removes every key that is not the JSON key of one of the record's own fields
// (embedded records' keys are removed too); keys compare with case.
void KeepRecordKeys(const RecordShape& shape, boost::json::object& values);

// Way 5, a handler's own decoding of a JSON text into the record (strict types,
// no rules).
Bound DecodeRecordText(const RecordShape& shape, std::string_view json_text);

}  // namespace morvane::binding
