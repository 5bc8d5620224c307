#pragma once

// The administration of the global issue fields: a custom field added under
// a name of its own, changes that keep what a field must keep (a built-in
// field changes only its title and default value; a field whose values issues
// hold keeps its type), and one field as the form designer reads it.

#include <boost/json/object.hpp>

#include "records/dict.hpp"
#include "records/request/dict.hpp"
#include "records/response/common.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// A custom field of the posted type (one of the field type names, else
// "ParamNotInValidRangeError"): the default value stored as the text of its
// kind, the options as text, draggable, queryable and sortable with the
// operators "=,!=", weighed after the others. The fields are synced.
utils::Error AddDictField(const model::request::DictIssueFieldStruct& in, model::DictFieldMain& row);

// Writes the changes (keys of the field's request record) to the field. The
// changes name a valid "type" ("ParamNotInValidRangeError"), also when it
// stays; of a built-in field only "title", "default_value" and
// "default_value_type" are written; a field whose values issues hold keeps
// its type ("CannotModifiedReferencedData"). The fields are synced.
utils::Error ChangeDictField(const model::DictFieldMain& row, const boost::json::object& changes);

// The field with its options decoded ("" for none, null when they are no
// JSON), and for a built-in field its typed default value, for a custom one
// its field type from the snapshot (the zero record when it has none).
response::DictFieldMain DecodedDictField(const model::DictFieldMain& row);

}  // namespace morvane::service
