#pragma once

// The side of a program that runs as a service: telling whether a service
// manager started it, taking the manager's change requests and reporting the
// service's states back.
//
// A service manager of either back end (service_manager.hpp) starts the program
// with MORVANE_SERVICE holding the service's name, and, for a program that
// reports its states, NOTIFY_SOCKET naming the datagram socket that the
// reports go to ("READY=1", "STOPPING=1" and "STATUS=..." lines, the
// notification protocol of systemd). The change requests arrive as signals:
// SIGTERM asks to stop, SIGINT to shut down, SIGHUP to pause and SIGUSR1 for
// the current state.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.hpp"

namespace morvane::platform {

enum class ServiceControl { kStop, kShutdown, kPause, kContinue, kInterrogate };
std::string ServiceControlName(ServiceControl control);

struct ServiceModeCheck {
  bool is_service = false;
  std::string name;                  // the service's name when it is one
  std::optional<std::string> error;  // it cannot be told
};
// A service when MORVANE_SERVICE is set. It cannot be told when that variable
// is set but empty, or when NOTIFY_SOCKET is set to something that is no
// socket address (neither an absolute path nor "@" and a name, or too long).
ServiceModeCheck DetectServiceMode();

// What the service-control loop reads requests from and reports to.
class ServiceChannel {
 public:
  virtual ~ServiceChannel() = default;
  // Blocks until the next change request.
  virtual ServiceControl Next() = 0;
  // Reports a state; "accepts" lists the requests taken while in it.
  virtual void Report(ServiceState state, const std::vector<ServiceControl>& accepts) = 0;
};

// The channel of a program that a service manager started: requests from the
// signals above (handlers installed by Open, so that any thread may receive
// them), reports to NOTIFY_SOCKET when it is set (else they go nowhere).
// Returns null with `error` set when the handlers or the socket cannot be set up.
std::unique_ptr<ServiceChannel> OpenNotifyChannel(std::string& error);

// The message sent for a state: "STATUS=start pending", "READY=1" with
// "STATUS=running", "STOPPING=1" with "STATUS=stopped"; one "NAME=value" a line.
std::string NotifyMessage(ServiceState state);

// A channel fed by hand, for tests: Push adds a request, Reports lists what
// was reported.
class QueueChannel final : public ServiceChannel {
 public:
  void Push(ServiceControl control);
  ServiceControl Next() override;
  void Report(ServiceState state, const std::vector<ServiceControl>& accepts) override;
  std::vector<ServiceState> Reports() const;
  // Waits up to `ms` until `count` reports have been made.
  bool WaitForReports(std::size_t count, int ms) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<ServiceControl> requests_;
  std::vector<ServiceState> reports_;
};

}  // namespace morvane::platform
