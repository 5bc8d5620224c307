#pragma once

// The action of the "install" command.

#include <ostream>

#include "cli/command_line.hpp"

namespace morvane::cli {

// Installs into the process's database in the language of the command's
// argument; returns the exit status.
int RunInstallCommand(const CommandContext& ctx, std::ostream& out);

}  // namespace morvane::cli
