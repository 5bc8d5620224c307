#pragma once

// Administrator rights: whether this process has them, and running a program
// again with them.

#include <string>

#include "platform/run_program.hpp"

namespace morvane::platform {

// True when the process runs as root. MORVANE_ASSUME_ADMIN "0" or "1" answers
// instead (tests of both branches on any machine).
bool IsAdmin();

// Runs the program again with administrator rights, on this console, in the
// current working folder and without arguments, and waits for it: through the
// elevation command of MORVANE_ELEVATE (words separated by blanks; default
// "sudo"), followed by the program's path. The result is that of the command.
RunResult RunAsAdmin(const std::string& program);

}  // namespace morvane::platform
