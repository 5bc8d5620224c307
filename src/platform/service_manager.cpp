/*
 * Picks the service manager's back end from the environment, and turns states and command lines
 * into text. OpenServiceManager fills the settings of the chosen kind and hands them to its
 * factory function; only an incomplete or unknown choice sets the error.
 */
#include "platform/service_manager.hpp"

#include <cstdlib>
#include <string_view>

namespace morvane::platform {

std::string ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped:
      return "stopped";
    case ServiceState::kStartPending:
      return "start pending";
    case ServiceState::kStopPending:
      return "stop pending";
    case ServiceState::kRunning:
      return "running";
  }
  return "unknown";
}

std::string UnitCommandLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& part : command) {
    // An empty part counts as special, so that it is written as "" and not lost from the command
    // line.
    bool plain = !part.empty();
    for (char c : part)
      if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == ';' || c == '\n') plain = false;
    std::string text;
    for (char c : part) {
      // Adds the first of the two characters; the common append below adds the second. This
      // happens in plain parts too, so 50% becomes 50%% without quotes.
      if (c == '%' || c == '$') text += c;
      if (!plain && (c == '"' || c == '\\')) text += '\\';
      if (c == '\n') {
        // A real line break would end the unit file's line, so it is written as a backslash and
        // "n". The part is always quoted then.
        text += "\\n";
        continue;
      }
      text += c;
    }
    if (!line.empty()) line += ' ';
    // The parts /opt/app, 50% and say "hi" give: /opt/app 50%% "say \"hi\"".
    line += plain ? text : "\"" + text + "\"";
  }
  return line;
}

namespace {

// An unset variable and an empty one read the same, so either leaves the defaults in force.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::unique_ptr<ServiceManager> OpenServiceManager(std::string& error) {
  std::string kind = Env("MORVANE_SERVICE_MANAGER");
  if (kind.empty() || kind == "systemd") {
    SystemdSettings settings;
    if (std::string folder = Env("MORVANE_SYSTEMD_UNIT_DIR"); !folder.empty()) settings.unit_folder = folder;
    if (std::string program = Env("MORVANE_SYSTEMCTL"); !program.empty()) settings.systemctl = program;
    return NewSystemdServiceManager(settings);
  }
  if (kind == "fake") {
    FakeSettings settings;
    settings.folder = Env("MORVANE_SERVICE_FAKE_DIR");
    if (settings.folder.empty()) {
      error = "MORVANE_SERVICE_MANAGER is \"fake\" but MORVANE_SERVICE_FAKE_DIR names no folder";
      return nullptr;
    }
    // Only the exact text "1" turns this on; "true" or "yes" leave it off.
    settings.run_programs = Env("MORVANE_SERVICE_FAKE_RUN") == "1";
    return NewFakeServiceManager(settings);
  }
  error = "unknown service manager \"" + kind + "\" in MORVANE_SERVICE_MANAGER (systemd or fake)";
  return nullptr;
}

}  // namespace morvane::platform
