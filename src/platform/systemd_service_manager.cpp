// The systemd back end: a service is a unit file "<lower-case name>.service" in
// the unit folder, and the actions are systemctl's. A service that reports its
// states is a notify unit, so that "systemctl start" returns once it runs; an
// event-log source is a drop-in of the unit that names the source as the
// identifier of the service's journal lines, and events go to the journal
// through syslog.
#include <syslog.h>

#include <filesystem>
#include <mutex>

#include "platform/run_program.hpp"
#include "platform/service_files.hpp"
#include "platform/service_manager.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using service_files::Key;

// One fixed name in each drop-in folder, so the file's existence alone tells whether a source is
// registered.
constexpr const char* kEventDropIn = "morvane-eventlog.conf";

// Cuts the end only: systemctl's "active\n" becomes "active", which Query compares exactly.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A value of a unit file setting: specifiers ("%") are not expanded.
std::string UnitValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A line break would end the setting and let the rest of the text count as a new line of the
    // unit, so it is dropped. "50%\nfull" comes out as "50%%full".
    if (c == '\n') continue;
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Keeps no state of its own besides the settings: what is registered is read from the unit folder
// at each call, and what runs is asked of systemctl. In the actions an empty optional means
// success and a text is the error message.
class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(SystemdSettings settings) : s_(std::move(settings)) {}

  std::string Kind() const override { return "systemd"; }

  std::optional<std::string> Register(const ServiceSpec& spec) override {
    if (auto e = service_files::CheckName(spec.name)) return e;
    if (spec.command.empty()) return "service " + spec.name + " has no program";
    std::error_code ec;
    if (fs::exists(UnitPath(spec.name), ec)) return "service " + spec.name + " already exists";
    fs::create_directories(s_.unit_folder, ec);
    if (auto e = service_files::WriteFile(UnitPath(spec.name), UnitText(spec), 0644)) return e;
    // systemd learns of a new unit file only by a reload. If that fails the file is taken away
    // again, since a leftover would make the next Register of this name answer "already exists".
    if (auto e = Systemctl({"daemon-reload"})) {
      fs::remove(UnitPath(spec.name), ec);
      return e;
    }
    if (spec.start_type == StartType::kAutomatic) {
      // Undoes the registration when enabling fails. The second reload makes systemd forget the
      // unit; its own result is dropped because the caller needs the error of "enable".
      if (auto e = Systemctl({"enable", Unit(spec.name)})) {
        fs::remove(UnitPath(spec.name), ec);
        (void)Systemctl({"daemon-reload"});
        return e;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> Start(const std::string& name) override {
    if (auto e = Installed(name)) return e;
    return Systemctl({"start", Unit(name)});
  }

  std::optional<std::string> Stop(const std::string& name) override {
    if (auto e = Installed(name)) return e;
    return Systemctl({"stop", Unit(name)});
  }

  ServiceStatus Query(const std::string& name) override {
    ServiceStatus status;
    // A name that fails the check is reported like a missing service, with exists left as it was
    // initialised and no error text.
    if (service_files::CheckName(name)) return status;
    std::error_code ec;
    status.exists = fs::exists(UnitPath(name), ec);
    if (!status.exists) return status;
    // With --value systemctl prints the bare state, without "ActiveState=" before it.
    RunResult r = RunProgram({s_.systemctl, "show", "--property=ActiveState", "--value", Unit(name)});
    if (!r.ok()) {
      status.error = Failure({"show", Unit(name)}, r);
      return status;
    }
    std::string active = Trimmed(r.out);
    // A reloading service still runs. States not named here, such as "inactive" and "failed",
    // leave the value that ServiceStatus starts with.
    if (active == "active" || active == "reloading") {
      status.state = ServiceState::kRunning;
    } else if (active == "activating") {
      status.state = ServiceState::kStartPending;
    } else if (active == "deactivating") {
      status.state = ServiceState::kStopPending;
    }
    return status;
  }

  std::optional<std::string> Remove(const std::string& name) override {
    if (auto e = Installed(name)) return e;
    // Stop and disable come while the unit file still exists, and a failure of either returns
    // before the file is touched, so Remove can simply be called again.
    if (auto e = Systemctl({"stop", Unit(name)})) return e;
    if (auto e = Systemctl({"disable", Unit(name)})) return e;
    std::error_code ec;
    // fs::remove returns false without an error code when the file is already gone; that counts as
    // removed, and the reload still follows.
    if (!fs::remove(UnitPath(name), ec) && ec) return "remove " + UnitPath(name) + ": " + ec.message();
    return Systemctl({"daemon-reload"});
  }

  // The source shares the naming of services: it extends the unit of the same name. That unit need
  // not be installed, as only the drop-in's own existence is checked.
  std::optional<std::string> AddEventSource(const std::string& source, int types) override {
    if (auto e = service_files::CheckName(source)) return e;
    const fs::path folder = DropInFolder(source);
    std::error_code ec;
    if (fs::exists(folder / kEventDropIn, ec)) return "event source " + source + " already exists";
    fs::create_directories(folder, ec);
    if (ec) return "create " + folder.string() + ": " + ec.message();
    // The event types are noted in the comment line only; no setting is derived from them.
    std::string text = "# The event-log source \"" + source + "\" (event types " + std::to_string(types) +
                       "): the service's journal lines carry its name.\n[Service]\nSyslogIdentifier=" +
                       UnitValue(source) + "\n";
    if (auto e = service_files::WriteFile((folder / kEventDropIn).string(), text, 0644)) return e;
    return Systemctl({"daemon-reload"});
  }

  std::optional<std::string> RemoveEventSource(const std::string& source) override {
    if (auto e = service_files::CheckName(source)) return e;
    const fs::path folder = DropInFolder(source);
    std::error_code ec;
    if (!fs::exists(folder / kEventDropIn, ec)) return "event source " + source + " is not registered";
    if (!fs::remove(folder / kEventDropIn, ec)) return "remove " + (folder / kEventDropIn).string() + ": " + ec.message();
    // fs::remove does not delete a folder that has entries, so drop-ins put there by others
    // survive; the error code is ignored for that reason.
    fs::remove(folder, ec);  // only when nothing else is left in it
    return Systemctl({"daemon-reload"});
  }

  std::optional<std::string> WriteEvent(const std::string& source, EventType type, const std::string& message) override {
    // The syslog connection and its identifier belong to the whole process. The lock keeps
    // openlog, syslog and closelog of one event together, so that another thread cannot swap the
    // identifier in between; openlog may keep the pointer, and source outlives closelog here.
    static std::mutex mu;
    std::lock_guard lock(mu);
    int priority = type == EventType::kError ? LOG_ERR : type == EventType::kWarning ? LOG_WARNING : LOG_INFO;
    ::openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(priority, "%s", message.c_str());
    ::closelog();
    return std::nullopt;
  }

 private:
  // Key makes names that differ only in case share one unit: "Backup" gives "backup.service", and
  // its drop-in folder is "backup.service.d".
  std::string Unit(const std::string& name) const { return Key(name) + ".service"; }
  std::string UnitPath(const std::string& name) const { return (fs::path(s_.unit_folder) / Unit(name)).string(); }
  fs::path DropInFolder(const std::string& name) const { return fs::path(s_.unit_folder) / (Unit(name) + ".d"); }

  // Returns the error, so an empty result means that the service is installed. A bad name and a
  // missing file give the same message.
  std::optional<std::string> Installed(const std::string& name) const {
    std::error_code ec;
    if (service_files::CheckName(name) || !fs::exists(UnitPath(name), ec))
      return "service " + Key(name) + " is not installed";
    return std::nullopt;
  }

  // Builds the unit text section by section. A setting belongs to the last section header above
  // it, so the order of the appends matters: StartLimitIntervalSec has to come before "[Service]".
  std::string UnitText(const ServiceSpec& spec) const {
    std::string description = spec.display_name.empty() ? spec.name : spec.display_name;
    if (!spec.description.empty()) description += " - " + spec.description;
    std::string wants;
    // Each name gets a leading space, so {"Db", "Cache"} gives " db.service cache.service". That
    // joins directly onto "After=network.target", while "Wants=" skips the first space. Both are
    // needed: Wants pulls the units in, After makes this one start later than they do.
    for (const std::string& name : spec.wants) wants += " " + Unit(name);
    std::string text = "# The service \"" + spec.name + "\", registered by Morvane.\n[Unit]\nDescription=" +
                       UnitValue(description) + "\nAfter=network.target" + wants + "\n";
    if (!wants.empty()) text += "Wants=" + wants.substr(1) + "\n";
    // A service that restarts is never given up on.
    if (spec.restart_on_failure) text += "StartLimitIntervalSec=0\n";
    text += "\n[Service]\n";
    // NotifyAccess=main accepts state messages from the main process alone, not from children it
    // starts.
    text += spec.reports_state ? "Type=notify\nNotifyAccess=main\n" : "Type=simple\n";
    text += "ExecStart=" + UnitCommandLine(spec.command) + "\n";
    if (!spec.working_directory.empty()) text += "WorkingDirectory=" + UnitValue(spec.working_directory) + "\n";
    // The service finds its name in this variable as it was registered, not in the lower-case form
    // of the unit.
    text += "Environment=" + UnitCommandLine({std::string(kServiceNameVariable) + "=" + spec.name}) + "\n";
    if (spec.restart_on_failure) {
      // 5 s after the first failure, growing to 2 min over 6 restarts where
      // systemd knows the steps (254 and later; older ones keep the 5 s and
      // ignore the two lines).
      text += "Restart=on-failure\nRestartSec=5\nRestartSteps=6\nRestartMaxDelaySec=120\n";
    } else {
      text += "Restart=no\n";
    }
    // For a notify unit this bounds the wait for the ready message, and with it how long
    // "systemctl start" can block.
    text += "TimeoutStartSec=" + std::to_string(s_.start_timeout_seconds) + "\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
  }

  // Gives a line such as "systemctl start db.service: <error>: <output>". Standard error is
  // preferred, and standard output is used only when the former is empty.
  std::string Failure(const std::vector<std::string>& args, const RunResult& r) const {
    std::string command = s_.systemctl;
    for (const std::string& a : args) command += " " + a;
    std::string detail = Trimmed(r.err.empty() ? r.out : r.err);
    return command + ": " + r.error + (detail.empty() ? "" : ": " + detail);
  }

  std::optional<std::string> Systemctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{s_.systemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(argv);
    if (r.ok()) return std::nullopt;
    return Failure(args, r);
  }

  SystemdSettings s_;
};

}  // namespace

std::unique_ptr<ServiceManager> NewSystemdServiceManager(const SystemdSettings& settings) {
  return std::make_unique<SystemdServiceManager>(settings);
}

}  // namespace morvane::platform
