#pragma once

// The posted changes of a partial update as the columns of a record's table.
// Every key must name a column that a change may write (not the id, not a
// stamp, not the soft-delete flag); a key that names none refuses the whole
// change before anything reaches the database, as does a value that the
// column cannot hold (a list or object for a column that is no text, a null
// for one that may not be NULL). A list or object for a text column is stored
// as its JSON text.

#include <boost/json/object.hpp>

#include "orm/db.hpp"
#include "orm/meta.hpp"
#include "utils/error.hpp"

namespace morvane::service {

// "ParamError" with the refused key as its detail, or nothing.
utils::Error ColumnChanges(const orm::RecordMeta& meta, const boost::json::object& changes, orm::Map& out);

}  // namespace morvane::service
