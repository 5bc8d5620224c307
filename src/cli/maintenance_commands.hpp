#pragma once

// The operator's maintenance commands: "version", "key", "cache flush",
// "reset_password" and "mcp".

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace morvane::cli {

// Runs the command when it is one of the maintenance commands and returns its
// exit status; nothing for any other command.
std::optional<int> RunMaintenanceCommand(const CommandContext& ctx, std::ostream& out);

// "version": the program version, after a hint when no argument was given.
int runVersion(const std::vector<std::string>& args, std::ostream& out);
// "key": a new application key of 32 letters A to Z from the secure random source.
int runKeyGenerate(std::ostream& out);
// "cache flush": empties the Redis database of the read cache (FLUSHDB, so
// other databases of the server stay). Nothing to do while the cache is off;
// status 1 when Redis does not answer or refuses.
int runFlush(std::ostream& out);
// "reset_password <user name> <password>": stores the password's hash for the
// user. The password is never shown or logged. Status 1 for an unknown user or
// a failed change.
int runResetPassword(const std::vector<std::string>& args, std::ostream& out);
// "mcp [start]": the protocol server over standard input and output.
int runMcp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane::cli
