#pragma once

// The tables that the servers keep for themselves beside the schema's (the
// change notices, the claims of scheduled runs): each is created by its
// statement ("CREATE TABLE IF NOT EXISTS ...") when it is first needed, once
// per database that GlobalDB names (tests switch databases).

#include <string_view>

#include "service/shared/error.hpp"

namespace morvane::service {

// Runs the statement on GlobalDB unless this process did so for its database
// (a statement that creates a table ends a transaction: call it before the
// transaction that writes to the table).
Error PrepareServerTable(std::string_view create_statement);

}  // namespace morvane::service
