#pragma once

// The server as a service: the service mode that the process entry enters when
// a service manager started the process, and the command "service" that
// registers ("install") or removes ("remove") the service "Morvane".

#include <functional>
#include <optional>
#include <string>

#include "cli/command_line.hpp"
#include "platform/service_control.hpp"
#include "platform/service_manager.hpp"

namespace morvane::cli {

inline constexpr const char* kServiceName = "Morvane";
inline constexpr const char* kServiceDisplayName = "Morvane Server Service";
// How long a stopping service lets its requests in flight finish before the
// process ends.
inline constexpr int kServiceStopWaitMs = 3000;

// Called first by the process entry, after the first start-up stage. Returns at
// once when no service manager started the process; otherwise the process
// runs as the service and ends here: status 0 after a stop or shutdown
// request, 1 when serving fails, 255 when the service mode cannot be told or
// its channel cannot be opened. Once it reports that it runs, the service runs
// what "start" runs before serving (PrepareServing: the version upgrade, the
// scheduled jobs, the help documents and the protocol server); a
// configuration file that the upgrade cannot rewrite ends it with status 1.
void RunService();

// What the service-control loop runs: `serve` blocks while the server serves
// and returns its status; `request_stop` asks it to end.
struct ServiceWork {
  std::function<int()> serve;
  std::function<void()> request_stop;
  // Called on the serving thread when serving ends with a non-zero status
  // before a stop was asked for (the service mode ends the process).
  std::function<void(int status)> on_failure;
};

// The outcome of the loop: whether serving finished within kServiceStopWaitMs
// after the stop request (the connections may then be closed safely).
struct ServiceEnd {
  bool served_out = false;
};

// Reports start pending, starts `serve` on a thread of its own, reports running
// (accepting stop and shutdown), then takes requests: interrogate reports the
// current state again, stop and shutdown log "service stop or shutdown",
// report stopped, ask serving to end and return once it has, or after
// kServiceStopWaitMs; every other request is ignored.
ServiceEnd Execute(platform::ServiceChannel& channel, const ServiceWork& work);

// "service" with exactly one argument: prints the argument list in brackets,
// then "install" registers the service, "remove" removes it; any other word
// does nothing more. Returns the exit status.
int runWindowsService(const CommandContext& ctx);

// The work of "service install" and "service remove" on a service manager.
// The registration runs the program with "-c" and the program folder's
// "config.yaml", in the program folder, started on request only.
std::optional<std::string> installService(platform::ServiceManager& manager, const std::string& name,
                                          const std::string& display_name);
std::optional<std::string> removeService(platform::ServiceManager& manager, const std::string& name);

// The absolute path of the running program, or the error.
struct ExePath {
  std::string path;
  std::optional<std::string> error;
};
ExePath exePath(const std::string& argv0);

}  // namespace morvane::cli
