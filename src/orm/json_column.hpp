#pragma once

// A posted JSON value as a column of a change map receives it.

#include <boost/json/fwd.hpp>

#include "orm/value.hpp"

namespace morvane::orm::json {

// Texts and numbers as they are, a flag as 0 or 1, null as NULL, lists and
// objects as their JSON text.
Value ColumnValue(const boost::json::value& v);

}  // namespace morvane::orm::json
