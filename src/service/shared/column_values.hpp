#pragma once

// The values of a partial update as posted (JSON key to value, the keys
// already reduced to the columns the update may write) as the mapper's
// column values: null, booleans, numbers and texts as they are. A list or an
// object is no column value: nothing then.

#include <boost/json/object.hpp>

#include <optional>

#include "orm/db.hpp"

namespace morvane::service {

std::optional<orm::Map> ColumnValues(const boost::json::object& changes);

}  // namespace morvane::service
