/*
 * Connects a service to its manager: signals become change requests, and states become datagrams
 * to the manager's socket. The handler writes each signal's number into a process-wide pipe, and
 * the notify channel's Next turns the bytes back into requests on an ordinary thread.
 * OpenNotifyChannel must succeed before that path works, as it creates the pipe and installs the
 * handlers. QueueChannel offers the same interface over in-memory queues guarded by one mutex.
 */
#include "platform/service_control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace morvane::platform {
namespace {

// The signal handlers write the signal's number into this pipe; the channel
// reads it on the thread that waits for requests.
int g_request_pipe[2] = {-1, -1};

// Runs as a signal handler, where locks and allocation are not allowed; write is. errno is
// restored because the interrupted code may be about to read it.
void PassOn(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_request_pipe[1], &byte, 1);
  errno = saved;
}

// The socket address of NOTIFY_SOCKET: a path, or "@" for a name in the
// abstract namespace. Returns the address length, 0 when it is none.
socklen_t NotifyAddress(const std::string& text, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // The text must be shorter than sun_path, and a lone "/" or "@" names nothing, so both cases
  // give 0.
  if (text.size() < 2 || text.size() >= sizeof addr.sun_path || (text[0] != '/' && text[0] != '@')) return 0;
  text.copy(addr.sun_path, text.size());
  if (text[0] == '@') addr.sun_path[0] = '\0';
  // The length counts the text without a terminator, which matters for abstract names, as each
  // byte counted belongs to the name. "@abc" becomes a zero byte and "abc", with a length of the
  // path's offset plus 4.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size());
}

// Owns the socket fd_, which is -1 when there is nowhere to report to. The request pipe is not
// closed with the channel, since the installed handlers go on writing to it.
class NotifyChannel final : public ServiceChannel {
 public:
  NotifyChannel(int fd, sockaddr_un addr, socklen_t len) : fd_(fd), addr_(addr), len_(len) {}
  ~NotifyChannel() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ServiceControl Next() override {
    for (;;) {
      unsigned char sig = 0;
      ssize_t n = ::read(g_request_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      // A pipe that can no longer be read would yield no further request, so the caller is told to
      // stop instead of waiting forever.
      if (n <= 0) return ServiceControl::kStop;
      switch (sig) {
        case SIGTERM:
          return ServiceControl::kStop;
        case SIGINT:
          return ServiceControl::kShutdown;
        case SIGHUP:
          return ServiceControl::kPause;
        case SIGUSR1:
          return ServiceControl::kInterrogate;
        default:
          // Continues the outer loop, so an unknown byte is dropped and the next one awaited. No
          // signal maps to kContinue here.
          continue;
      }
    }
  }

  void Report(ServiceState state, const std::vector<ServiceControl>&) override {
    if (fd_ < 0) return;
    std::string message = NotifyMessage(state);
    // A manager that no longer listens (it gave up waiting) is no reason to fail.
    (void)::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr_), len_);
  }

 private:
  int fd_;
  sockaddr_un addr_;
  socklen_t len_;
};

}  // namespace

std::string ServiceControlName(ServiceControl control) {
  switch (control) {
    case ServiceControl::kStop:
      return "stop";
    case ServiceControl::kShutdown:
      return "shutdown";
    case ServiceControl::kPause:
      return "pause";
    case ServiceControl::kContinue:
      return "continue";
    case ServiceControl::kInterrogate:
      return "interrogate";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// Three outcomes: not a service (no error), a service, or an error with is_service still false.
// The socket's address is only parsed here, not opened.
ServiceModeCheck DetectServiceMode() {
  ServiceModeCheck check;
  const char* name = std::getenv(kServiceNameVariable);
  if (name == nullptr) return check;
  if (*name == '\0') {
    check.error = std::string(kServiceNameVariable) + " is set but empty";
    return check;
  }
  // A variable that is set but empty also fails, because its text is shorter than two characters.
  if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket != nullptr) {
    sockaddr_un addr;
    if (NotifyAddress(socket, addr) == 0) {
      check.error = "NOTIFY_SOCKET \"" + std::string(socket) + "\" is no socket address";
      return check;
    }
  }
  check.is_service = true;
  check.name = name;
  return check;
}

std::string NotifyMessage(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "STATUS=start pending\n";
    case ServiceState::kRunning:
      return "READY=1\nSTATUS=running\n";
    case ServiceState::kStopPending:
      return "STOPPING=1\nSTATUS=stop pending\n";
    case ServiceState::kStopped:
      // The protocol has no message for a finished stop, so both stop states send STOPPING=1 and
      // differ only in the status text.
      return "STOPPING=1\nSTATUS=stopped\n";
  }
  return "";
}

std::unique_ptr<ServiceChannel> OpenNotifyChannel(std::string& error) {
  // The pipe comes before the handlers, which would otherwise write to descriptor -1 and lose the
  // request. A later call finds it open and keeps using it.
  if (g_request_pipe[0] < 0 && ::pipe2(g_request_pipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  struct sigaction action {};
  action.sa_handler = PassOn;
  sigemptyset(&action.sa_mask);
  // System calls that a handler interrupts are resumed where the system allows it, rather than
  // failing with EINTR across the program.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    if (::sigaction(sig, &action, nullptr) != 0) {
      error = std::string("sigaction: ") + std::strerror(errno);
      return nullptr;
    }
    // A signal blocked on the thread that would take it still reaches the
    // handler on another thread; this one must not block it.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  }
  sockaddr_un addr{};
  socklen_t len = 0;
  int fd = -1;
  // Without the variable fd stays -1, and the channel still delivers requests while its Report
  // does nothing.
  if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket != nullptr) {
    len = NotifyAddress(socket, addr);
    if (len == 0) {
      error = "NOTIFY_SOCKET \"" + std::string(socket) + "\" is no socket address";
      return nullptr;
    }
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return nullptr;
    }
  }
  return std::make_unique<NotifyChannel>(fd, addr, len);
}

void QueueChannel::Push(ServiceControl control) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(control);
  }
  // Next and WaitForReports wait on the same condition variable for different things, so waking a
  // single thread could pick the wrong one.
  cv_.notify_all();
}

ServiceControl QueueChannel::Next() {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping and after each wake-up, so requests pushed earlier are
  // not missed and front is never taken from an empty queue.
  cv_.wait(lock, [this] { return !requests_.empty(); });
  ServiceControl control = requests_.front();
  requests_.pop_front();
  return control;
}

void QueueChannel::Report(ServiceState state, const std::vector<ServiceControl>&) {
  {
    std::lock_guard lock(mu_);
    reports_.push_back(state);
  }
  cv_.notify_all();
}

std::vector<ServiceState> QueueChannel::Reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}

// Counts the reports since the channel was made, as they are never cleared, so a count already
// reached returns true at once. False means that the time ran out.
bool QueueChannel::WaitForReports(std::size_t count, int ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return reports_.size() >= count; });
}

}  // namespace morvane::platform
