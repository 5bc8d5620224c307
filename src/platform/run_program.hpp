#pragma once

// Runs a program as a child process and waits for it, without a shell: the
// arguments reach it as they are, whatever characters they hold.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::platform {

struct RunOptions {
  // The child's working folder; empty: this process's.
  std::string working_directory;
  // Written to the child's standard input, which is then closed; without it
  // the child reads the null device, or this process's input with inherit_input.
  std::optional<std::string> input;
  bool inherit_input = false;
  // Captured: the child's output is returned and not shown; otherwise it goes
  // to this process's standard output and error.
  bool capture = true;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct RunResult {
  // The exit status; -1 when the program could not be started or was ended
  // by a signal.
  int status = -1;
  std::string out;  // captured standard output
  std::string err;  // captured standard error
  // Why it failed: "" after status 0, else "exit status N", "signal N" or the
  // reason it could not be started.
  std::string error;
  bool ok() const { return status == 0; }
};

// Runs argv (argv[0] is the program: a path, or a name looked up in PATH).
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// This process's environment ("NAME=value" entries) with the given variables
// set or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace morvane::platform
