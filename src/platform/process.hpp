#pragma once

// Processes of this machine as the server's start and stop commands need them:
// starting a detached copy of a program, finding a process by its id, telling
// which program it runs, and ending it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::platform {

// Starts `program` with the argument list `argv` (argv[0] included) in a
// session of its own, in the current working directory and with the current
// environment, without waiting for it. Its standard input is the null device;
// its standard output and error are appended to `output_path` (created with
// mode 0640 when missing). Returns the new process's id, or -1 with `error` set.
int SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& output_path,
                  std::string& error);

// The same, in another working folder (empty: this process's) and with these
// variables set or replaced in the new process's environment.
struct DetachedOptions {
  std::string working_directory;
  std::vector<std::pair<std::string, std::string>> environment;
};
int SpawnDetached(const std::string& program, const std::vector<std::string>& argv, const std::string& output_path,
                  const DetachedOptions& options, std::string& error);

// The whole text as a process id: 1 to 9 decimal digits and nothing else (no
// sign, blank or line end), above 0.
std::optional<int> ParsePid(std::string_view text);

// True while the process exists and has not ended (an ended process that its
// parent has not collected yet counts as ended).
bool ProcessRunning(int pid);

// The program file that the process runs, as the system names it (a file that
// was replaced since the start carries the suffix " (deleted)"); empty with
// `error` set when it cannot be read, for example for another user's process.
std::string ProcessProgram(int pid, std::string& error);

// The program file of this process.
std::string OwnProgram();

// True when both name a program of the same file name, once a " (deleted)"
// suffix is taken off: a server started before its program was rebuilt, or
// from another build folder, still counts as the same program.
bool SameProgram(const std::string& a, const std::string& b);

// Asks the process to end (SIGTERM) and waits up to `grace_ms` for it; a
// process still running then is ended by force (SIGKILL) and waited for a
// little longer. Returns an empty text once it has ended, else the error.
std::string EndProcess(int pid, int grace_ms);

}  // namespace morvane::platform
