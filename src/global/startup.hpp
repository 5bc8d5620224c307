#pragma once

// The first start-up stage: creates the configuration, logger, database handle,
// Redis client, scheduler and worker pools, in that order, before the command
// line runs.

#include <string>
#include <vector>

namespace morvane {

// The variable that switches test mode on for our own test binaries.
inline constexpr const char* kTestModeVariable = "MORVANE_TEST_MODE";

// Test mode: the first argument after the program path contains "test.v", or
// MORVANE_TEST_MODE is "1" or "true".
bool IsTestMode(const std::vector<std::string>& args);
// Command-line mode: the program path as invoked contains "cli".
bool IsCliMode(const std::vector<std::string>& args);
// The modes of this process, from the arguments the first stage was given.
bool IsTestMode();
bool IsCliMode();
// The argument list the first stage was given (empty before it ran).
const std::vector<std::string>& ProcessArguments();

// The stage is skipped when any argument after the program path is exactly
// "-h", "--help", "-v" or "--version", or the first one is "stop".
bool SkipsFirstStage(const std::vector<std::string>& args);

// Runs the stage for the process's argument list (program path first). Returns
// false when the skip rule applied and nothing was created. Ends the process
// when the configuration, the database or a worker pool cannot be made. A
// process that is to serve (`serving`) waits for a database that does not
// answer yet, up to mysql.wait_seconds (GetDB).
bool RunFirstStage(const std::vector<std::string>& args, bool serving = false);

}  // namespace morvane
