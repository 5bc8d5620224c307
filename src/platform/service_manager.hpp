#pragma once

// The machine's service manager, as the server's "service" command, the
// installer and the uninstaller use it: register a service, start, stop and
// query it, remove it, and the event-log sources that go with services.
//
// Two back ends: systemd (a unit file per service in the unit folder, systemctl
// for the actions), the way services run on this system, and a fake that keeps
// its services in a folder of its own and records every call, for tests and
// for machines where systemd does not run. OpenServiceManager picks one from
// the environment (see below), so that the three programs and their tests
// share the choice.
//
// Service names are matched without regard to letter case, as an operator
// types them ("morvane" finds "Morvane"); a unit file is named by the lower-case
// name ("morvane.service").

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::platform {

// The reported states, with the values the service-control interface uses.
enum class ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };
std::string ServiceStateName(ServiceState state);

enum class StartType {
  kManual,     // started on request only
  kAutomatic,  // started with the machine as well
};

struct ServiceSpec {
  std::string name;          // "Morvane"
  std::string display_name;  // "Morvane Server Service"
  std::string description;   // may be empty
  StartType start_type = StartType::kManual;
  // The program (absolute path) and its arguments.
  std::vector<std::string> command;
  // The service's working folder; empty: the manager's default.
  std::string working_directory;
  // The program reports its states itself over the manager's notification
  // channel (the server does; the database and cache servers do not).
  bool reports_state = false;
  // Services this one needs: started with it when they do not run, and
  // before it when both start (the server needs the database and the cache).
  std::vector<std::string> wants;
  // A process that ends with a failure is started again, after a pause that
  // grows with the restarts where the manager can (systemd 254 and later;
  // a fixed pause before), and without giving up.
  bool restart_on_failure = false;
};

struct ServiceStatus {
  bool exists = false;
  ServiceState state = ServiceState::kStopped;
  std::optional<std::string> error;  // the query itself failed
};

enum class EventType { kError = 1, kWarning = 2, kInformation = 4 };
// Error, warning and information: the types a source supports by default.
inline constexpr int kAllEventTypes = 7;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Which back end ("systemd", "fake").
  virtual std::string Kind() const = 0;

  // Each action returns the error, or nothing on success.
  // Fails with "service <name> already exists" when a service of that name
  // (in any letter case) is registered.
  virtual std::optional<std::string> Register(const ServiceSpec& spec) = 0;
  // Starts the service and waits until it runs (a service that reports its
  // states: until it says so); fails when it ends or does not come up.
  virtual std::optional<std::string> Start(const std::string& name) = 0;
  // Asks the service to stop and waits until it has stopped.
  virtual std::optional<std::string> Stop(const std::string& name) = 0;
  virtual ServiceStatus Query(const std::string& name) = 0;
  // Stops the service when it runs, then removes its registration. Fails with
  // "service <lower-case name> is not installed" when there is none.
  virtual std::optional<std::string> Remove(const std::string& name) = 0;

  // Event-log sources: a source is registered under a service's name with the
  // event types it supports; Write records one event under a source.
  virtual std::optional<std::string> AddEventSource(const std::string& source, int types) = 0;
  virtual std::optional<std::string> RemoveEventSource(const std::string& source) = 0;
  virtual std::optional<std::string> WriteEvent(const std::string& source, EventType type,
                                                const std::string& message) = 0;
};

// Settings of the systemd back end.
struct SystemdSettings {
  std::string unit_folder = "/etc/systemd/system";
  std::string systemctl = "systemctl";  // a path, or a name looked up in PATH
  // How long Start waits for a service to run.
  int start_timeout_seconds = 90;
};
std::unique_ptr<ServiceManager> NewSystemdServiceManager(const SystemdSettings& settings);

// The fake keeps one file per service, the event sources, the events and a
// log of every call ("calls.log", one line per call) in its folder. With
// run_programs it runs a started service's command as a detached process and
// ends it on Stop, as a real manager would; otherwise Start and Stop only
// change the recorded state. Start starts the wanted services that are
// registered and do not run first; the restart policy is recorded only, as
// nothing of the fake watches the processes.
struct FakeSettings {
  std::string folder;
  bool run_programs = false;
  int start_timeout_seconds = 60;
};
std::unique_ptr<ServiceManager> NewFakeServiceManager(const FakeSettings& settings);

// The environment that chooses the back end and its settings:
//   MORVANE_SERVICE_MANAGER   "systemd" (the default) or "fake"
//   MORVANE_SYSTEMD_UNIT_DIR  the unit folder (default /etc/systemd/system)
//   MORVANE_SYSTEMCTL         the systemctl program (default systemctl)
//   MORVANE_SERVICE_FAKE_DIR  the fake's folder (required with "fake")
//   MORVANE_SERVICE_FAKE_RUN  "1": the fake runs the services' programs
// Returns null with `error` set when the choice is unknown or incomplete.
std::unique_ptr<ServiceManager> OpenServiceManager(std::string& error);

// Variables that a service's process finds in its environment: the service's
// name, set by both back ends.
inline constexpr const char* kServiceNameVariable = "MORVANE_SERVICE";

// A command line as a unit file's ExecStart holds it: each part written as it
// is when it holds nothing special, else in double quotes with quotes and
// backslashes escaped; "%" and "$" are doubled so that neither expands.
std::string UnitCommandLine(const std::vector<std::string>& command);

}  // namespace morvane::platform
