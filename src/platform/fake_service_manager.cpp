// The fake back end: services, event sources and events are files in its
// folder, and every call is a line of "calls.log", so that a test sees what
// the programs asked for, in order, across processes.
//
//   services/<key>.json   a service: its registration, state and process id
//   eventlog/<key>.json   an event-log source and its event types
//   events.log            "<source>\t<type>\t<message>" per event
//   calls.log             "<action> <name>" per call
//   <key>.out             the output of a service's process (run_programs)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.hpp"
#include "platform/service_files.hpp"
#include "platform/service_manager.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using service_files::Key;

std::string EventTypeName(EventType type) {
  switch (type) {
    case EventType::kError:
      return "error";
    case EventType::kWarning:
      return "warning";
    case EventType::kInformation:
      return "information";
  }
  return "unknown";
}

// A datagram socket that a starting service reports its states to; closed and
// removed when it goes out of scope.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    sockaddr_un addr{};
    // The length must stay below the size of sun_path, because the zeroed address supplies the
    // closing zero byte that copy does not write.
    if (path.size() >= sizeof addr.sun_path) {
      error_ = "notification socket path too long: " + path;
      return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    ::unlink(path.c_str());
    // A socket file left at this path would make bind fail, hence the unlink just before. The
    // constructor does not throw, so the caller has to look at error() before it receives.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) error_ = "bind " + path;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& error() const { return error_; }

  // The next message within `ms`, "" when none came.
  std::string Receive(int ms) {
    // Seconds and microseconds are set apart: 1500 ms gives 1 s and 500000 us. A value of 0 would
    // mean no time limit to the socket, so ms must be positive for the wait to end.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    // One call takes one datagram, and whatever exceeds the buffer is lost. A timeout, an error
    // and an empty message all come back as "".
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

// Compares whole lines, so "READY=1" is found in "STATUS=up\nREADY=1" but not in "READY=10".
bool HasLine(const std::string& message, const std::string& line) {
  std::size_t at = 0;
  while (at <= message.size()) {
    std::size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    if (message.compare(at, end - at, line) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Keeps nothing but its settings in memory. The calls on services load the JSON file anew and save
// it after a change, which is how separate processes come to see the same services. Except for
// Kind and WriteEvent, the public calls are recorded before any check, so that refused ones appear
// in the log too.
class FakeServiceManager final : public ServiceManager {
 public:
  explicit FakeServiceManager(FakeSettings settings) : s_(std::move(settings)) {
    // The error code only keeps create_directories from throwing; a folder that could not be made
    // is not reported here.
    std::error_code ec;
    fs::create_directories(fs::path(s_.folder) / "services", ec);
    fs::create_directories(fs::path(s_.folder) / "eventlog", ec);
  }

  std::string Kind() const override { return "fake"; }

  // Writes the full set of keys that Run later reads with at(), so a key needed there has to be
  // added here as well. A new service is stopped and has process id 0, which stands for no
  // process.
  std::optional<std::string> Register(const ServiceSpec& spec) override {
    Record("register " + spec.name);
    if (auto e = service_files::CheckName(spec.name)) return e;
    if (spec.command.empty()) return "service " + spec.name + " has no program";
    if (Load(spec.name)) return "service " + spec.name + " already exists";
    json::object o;
    o["name"] = spec.name;
    o["display_name"] = spec.display_name;
    o["description"] = spec.description;
    o["start_type"] = spec.start_type == StartType::kAutomatic ? "automatic" : "manual";
    json::array command;
    for (const std::string& part : spec.command) command.emplace_back(part);
    o["command"] = std::move(command);
    o["command_line"] = UnitCommandLine(spec.command);
    o["working_directory"] = spec.working_directory;
    o["reports_state"] = spec.reports_state;
    json::array wants;
    for (const std::string& name : spec.wants) wants.emplace_back(name);
    o["wants"] = std::move(wants);
    o["restart"] = spec.restart_on_failure ? "on-failure" : "no";
    o["state"] = ServiceStateName(ServiceState::kStopped);
    o["pid"] = 0;
    return Save(spec.name, o);
  }

  std::optional<std::string> Start(const std::string& name) override {
    Record("start " + name);
    std::optional<json::object> o = Load(name);
    if (!o) return NotInstalled(name);
    // The state alone decides while no programs are run, as the process id is then 0. With
    // programs, a service marked as running whose process has ended may be started again without a
    // Stop.
    if (State(*o) == ServiceState::kRunning && (!s_.run_programs || ProcessRunning(Pid(*o))))
      return "service " + name + " is already running";
    if (const json::value* wants = o->if_contains("wants"); wants && wants->is_array()) {
      for (const json::value& wanted : wants->as_array()) {
        const std::string other(wanted.as_string().c_str());
        std::optional<json::object> w = Load(other);
        // Wanted services that are not installed or already run are passed over. The others go
        // through Start themselves, so their own wants come first and each start is recorded.
        if (!w || (State(*w) == ServiceState::kRunning && (!s_.run_programs || ProcessRunning(Pid(*w))))) continue;
        if (auto e = Start(other)) return "service " + name + " wants " + other + ", which did not start: " + *e;
      }
    }
    int pid = 0;
    if (s_.run_programs) {
      std::string error;
      // The file is saved only after Run returns, so other processes read the old state while the
      // service is starting, and a failed start leaves the file as it was.
      pid = Run(*o, error);
      if (pid <= 0) return error;
    }
    (*o)["state"] = ServiceStateName(ServiceState::kRunning);
    (*o)["pid"] = pid;
    return Save(name, *o);
  }

  std::optional<std::string> Stop(const std::string& name) override {
    Record("stop " + name);
    std::optional<json::object> o = Load(name);
    if (!o) return NotInstalled(name);
    // Goes by the saved state and not by the process, so a service whose process ended by itself
    // can still be stopped, which brings the file back in line.
    if (State(*o) != ServiceState::kRunning) return "service " + name + " is not running";
    if (s_.run_programs && Pid(*o) > 0) {
      // On failure the file keeps its running state and process id, so that Stop can be tried
      // again.
      if (std::string e = EndProcess(Pid(*o), 30000); !e.empty()) return e;
    }
    (*o)["state"] = ServiceStateName(ServiceState::kStopped);
    (*o)["pid"] = 0;
    return Save(name, *o);
  }

  // Corrects the state only in its answer; the file goes on saying "running" until a Start, Stop
  // or Remove.
  ServiceStatus Query(const std::string& name) override {
    Record("query " + name);
    ServiceStatus status;
    std::optional<json::object> o = Load(name);
    if (!o) return status;
    status.exists = true;
    status.state = State(*o);
    // A service whose process has ended has stopped.
    if (s_.run_programs && status.state == ServiceState::kRunning && !ProcessRunning(Pid(*o)))
      status.state = ServiceState::kStopped;
    return status;
  }

  // A running service need not be stopped first. Its process is ended before the file goes,
  // because the file is the only record of the process id.
  std::optional<std::string> Remove(const std::string& name) override {
    Record("remove " + name);
    std::optional<json::object> o = Load(name);
    if (!o) return NotInstalled(name);
    if (s_.run_programs && State(*o) == ServiceState::kRunning && Pid(*o) > 0) {
      if (std::string e = EndProcess(Pid(*o), 30000); !e.empty()) return e;
    }
    std::error_code ec;
    if (!fs::remove(ServicePath(name), ec)) return "remove " + ServicePath(name) + ": " + ec.message();
    return std::nullopt;
  }

  std::optional<std::string> AddEventSource(const std::string& source, int types) override {
    Record("add-event-source " + source);
    if (auto e = service_files::CheckName(source)) return e;
    std::error_code ec;
    if (fs::exists(SourcePath(source), ec)) return "event source " + source + " already exists";
    json::object o;
    o["source"] = source;
    o["types"] = types;
    return service_files::WriteFile(SourcePath(source), json::serialize(o) + "\n", 0644);
  }

  std::optional<std::string> RemoveEventSource(const std::string& source) override {
    Record("remove-event-source " + source);
    if (auto e = service_files::CheckName(source)) return e;
    std::error_code ec;
    if (!fs::exists(SourcePath(source), ec)) return "event source " + source + " is not registered";
    if (!fs::remove(SourcePath(source), ec)) return "remove " + SourcePath(source) + ": " + ec.message();
    return std::nullopt;
  }

  // Unlike the other calls on event sources this one leaves no line in calls.log; its trace is the
  // line in events.log.
  std::optional<std::string> WriteEvent(const std::string& source, EventType type, const std::string& message) override {
    std::error_code ec;
    if (service_files::CheckName(source) || !fs::exists(SourcePath(source), ec))
      return "event source " + source + " is not registered";
    // Tabs separate the fields and line ends the events, so both become blanks: "a\tb\nc" is
    // logged as "a b c".
    std::string text = message;
    for (char& c : text)
      if (c == '\n' || c == '\t') c = ' ';
    return service_files::AppendLine((fs::path(s_.folder) / "events.log").string(),
                                     source + "\t" + EventTypeName(type) + "\t" + text);
  }

 private:
  std::string ServicePath(const std::string& name) const {
    return (fs::path(s_.folder) / "services" / (Key(name) + ".json")).string();
  }
  std::string SourcePath(const std::string& name) const {
    return (fs::path(s_.folder) / "eventlog" / (Key(name) + ".json")).string();
  }
  std::string NotInstalled(const std::string& name) const { return "service " + Key(name) + " is not installed"; }

  // The result is dropped, so a log that cannot be written does not make the call itself fail.
  void Record(const std::string& call) const {
    (void)service_files::AppendLine((fs::path(s_.folder) / "calls.log").string(), call);
  }

  // A bad name, an unreadable file and text that is no JSON object all give nothing, and the
  // callers treat each as a service that is not installed.
  std::optional<json::object> Load(const std::string& name) const {
    if (service_files::CheckName(name)) return std::nullopt;
    std::optional<std::string> text = service_files::ReadFile(ServicePath(name));
    if (!text) return std::nullopt;
    boost::system::error_code ec;
    json::value v = json::parse(*text, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return v.as_object();
  }

  std::optional<std::string> Save(const std::string& name, const json::object& o) const {
    return service_files::WriteFile(ServicePath(name), json::serialize(o) + "\n", 0644);
  }

  // Reads back what Start wrote through ServiceStateName, which therefore has to spell the running
  // state "running". A missing or different text counts as stopped.
  static ServiceState State(const json::object& o) {
    const json::value* v = o.if_contains("state");
    if (v && v->is_string() && v->as_string() == "running") return ServiceState::kRunning;
    return ServiceState::kStopped;
  }
  static int Pid(const json::object& o) {
    const json::value* v = o.if_contains("pid");
    return v && v->is_int64() ? static_cast<int>(v->as_int64()) : 0;
  }

  // Starts the service's command; waits for a service that reports its states
  // until it says it runs. Returns the process id, or 0 with `error` set.
  int Run(const json::object& o, std::string& error) const {
    // at() throws on a missing key, so the object must be a complete one as Register saves it.
    std::vector<std::string> command;
    for (const json::value& part : o.at("command").as_array()) command.emplace_back(part.as_string().c_str());
    const std::string name(o.at("name").as_string().c_str());
    DetachedOptions options;
    options.working_directory = o.at("working_directory").as_string().c_str();
    options.environment.emplace_back(kServiceNameVariable, name);
    const bool reports = o.at("reports_state").as_bool();
    const std::string socket_path = (fs::path(s_.folder) / (Key(name) + ".notify")).string();
    std::optional<NotifySocket> notify;
    if (reports) {
      // The socket is bound before the process is spawned, so that an early message finds it. It
      // closes and its file goes when Run returns, so later reports are not received.
      notify.emplace(socket_path);
      if (!notify->error().empty()) {
        error = notify->error();
        return 0;
      }
      options.environment.emplace_back("NOTIFY_SOCKET", socket_path);
    }
    const std::string output = (fs::path(s_.folder) / (Key(name) + ".out")).string();
    int pid = SpawnDetached(command.front(), command, output, options, error);
    if (pid <= 0) return 0;
    if (!reports) return pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s_.start_timeout_seconds);
    // Waits in steps of 200 ms, so that a process that dies early is noticed soon and not only at
    // the deadline. The message is looked at before the process, so a service that reports READY=1
    // and ends at once still counts as started.
    while (std::chrono::steady_clock::now() < deadline) {
      if (HasLine(notify->Receive(200), "READY=1")) return pid;
      if (!ProcessRunning(pid)) {
        error = "service " + name + " ended while it started; its output is in " + output;
        return 0;
      }
    }
    (void)EndProcess(pid, 5000);
    // The process has been told to end by now, as the caller gets no process id by which to stop
    // it later.
    error = "service " + name + " did not report that it runs within " + std::to_string(s_.start_timeout_seconds) +
            " s; its output is in " + output;
    return 0;
  }

  FakeSettings s_;
};

}  // namespace

// The class is local to its file, so this is the way to obtain one; the manager keeps its own copy
// of the settings.
std::unique_ptr<ServiceManager> NewFakeServiceManager(const FakeSettings& settings) {
  return std::make_unique<FakeServiceManager>(settings);
}

}  // namespace morvane::platform
