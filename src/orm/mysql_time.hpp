#pragma once

// The date-time conversion of the C API, for code that binds statements itself.

#include <mysql.h>

#include "orm/value.hpp"

namespace morvane::orm {

void ToMysqlTime(const DateTime& t, MYSQL_TIME& out);

}  // namespace morvane::orm
