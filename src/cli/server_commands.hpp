#pragma once

// The commands "start", "stop" and "restart": the server in the foreground or
// as a detached copy, found again through the PID file of the working folder.

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace morvane::cli {

// In the working folder: the serving process's id (decimal, no line end), and
// the output of a detached copy.
inline constexpr const char* kPidFile = "morvane.pid";
inline constexpr const char* kDaemonLog = "log/daemon.log";

// "start": with --daemon starts a detached copy and returns 0; otherwise
// serves until the server is asked to stop and returns RunsServer's status.
// Refuses (status 1) while the PID file names a running server.
int startServer(const CommandContext& ctx);
// "stop": ends the server of the PID file, waits for it and deletes the file.
// No file, a file that holds no process id, a process that is gone or a
// process that is not this program end with a red line and status 1.
int stopServer();
// "restart": stops the recorded server when there is one, then startServer.
int restartServer(const CommandContext& ctx);

// The copy's argument list: argv without any form of the daemon flag ("-d",
// "--daemon", each also with "=" and a value).
std::vector<std::string> WithoutDaemonFlag(const std::vector<std::string>& argv);

// Starts the detached copy with its output in kDaemonLog and prints its id;
// the error otherwise.
std::optional<std::string> startDaemon(const std::vector<std::string>& argv);

// Writes this process's id to kPidFile, replacing it in one step (a temporary
// file renamed over it), with mode 0644.
std::optional<std::string> savePid();

// The process id of kPidFile, or the error.
struct PidOrError {
  int pid = 0;
  std::optional<std::string> error;
};
PidOrError getPid();

// Checks that the process is a running server of this program, then ends it
// (asked first, by force after a grace period) and waits until it is gone.
std::optional<std::string> stopDaemon(int pid);

// The services that run beside the web server in a serving process; started
// after the scheduled jobs and before the web engine is built.
void StartSideServices();

// What a serving process (the start command and the service mode alike) runs
// before it builds its web engine: the version upgrade with the installation's
// own upgrade steps, the scheduled jobs and the side services. False when the
// upgrade could not rewrite the configuration file: the process then ends
// with status 1 without serving.
bool PrepareServing();

// The start-up data load of a serving process (the start and the service mode):
// the reports' set-up (SetUpReportsAtStart), the settings, dictionaries and
// caches with the reports' table catalogue, the token blacklist and the
// retrieval instance.
void LoadServerData();

// Installs the builder of the reports' table catalogue for the start-up data
// load, and brings the report database account and its column grants up to
// date (service::SetUpReportAccountAtStart), so that an upgraded installation
// and columns added since are readable by reports. A failure is logged as an
// error naming its cause, and the report routes answer it.
void SetUpReportsAtStart();

}  // namespace morvane::cli
