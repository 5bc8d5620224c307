#pragma once

// How a connection of the pool reads the server's answers.

#include <mysql.h>

namespace morvane::orm {

// Makes the connection read its answers with one blocking recv each, bounded
// by the socket's own receive time limit (which the connector sets from the
// read time limit), instead of the connector's non-blocking recv that mostly
// finds nothing yet, then a poll and a second recv. The connection is left as
// it is unless it is a plain socket in blocking mode whose receive time limit
// matches the connector's read time limit. Returns whether reads were changed.
bool UseBlockingReads(MYSQL* my);

}  // namespace morvane::orm
