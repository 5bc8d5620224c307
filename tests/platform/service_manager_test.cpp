// The service layer's two back ends behave alike: what one test asks of a
// service manager holds for systemd (a unit folder and a stand-in systemctl in
// a scratch folder) and for the fake. Then what each one writes, and one run
// under the machine's own systemd where there is one.
#include "platform/service_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "global/test_util.hpp"
#include "platform/process.hpp"

namespace morvane::platform_test {
namespace {

namespace fs = std::filesystem;
using morvane::testing_util::ScratchDir;
using platform::ServiceState;

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A systemctl that writes each call as a line to calls.log, answers "show"
// with the content of active-state (else "inactive"), keeps that state in step
// with start and stop, and fails the action named in fail (exit 1, a message
// on standard error).
std::string WriteFakeSystemctl(const std::string& folder) {
  const std::string path = folder + "/systemctl";
  // The stream is a temporary that closes at the end of this statement; Linux refuses to execute a
  // file that is still open for writing. The folder stands in single quotes in the script, so its
  // path must not contain one. A call is logged before the failure check, so failed calls are in
  // calls.log too.
  std::ofstream(path) << "#!/bin/sh\n"
                         "d='" << folder << "'\n"
                         "echo \"$*\" >> \"$d/calls.log\"\n"
                         "if [ -f \"$d/fail\" ] && [ \"$1\" = \"$(cat \"$d/fail\")\" ]; then\n"
                         "  echo \"Failed to $1 the unit: access denied\" >&2; exit 1; fi\n"
                         "case \"$1\" in\n"
                         "  show) cat \"$d/active-state\" 2>/dev/null || echo inactive ;;\n"
                         "  start) echo active > \"$d/active-state\" ;;\n"
                         "  stop) echo inactive > \"$d/active-state\" ;;\n"
                         "esac\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// One parameter of the shared test. The label becomes part of the test's name, where gtest accepts
// letters, digits and underscores; make builds the manager inside the scratch folder it is given.
struct BackEnd {
  std::string label;
  std::function<std::unique_ptr<platform::ServiceManager>(const std::string& folder)> make;
};

class EveryBackEnd : public ::testing::TestWithParam<BackEnd> {};

// Fields not set here keep their defaults, and tests change what they need on the returned copy.
// The command outlasts the checks but ends by itself after a minute.
platform::ServiceSpec SleepSpec(const std::string& name) {
  platform::ServiceSpec spec;
  spec.name = name;
  spec.display_name = name + " Service";
  spec.command = {"/bin/sleep", "60"};
  return spec;
}

// Walks one service through its whole life by the common interface, so the steps depend on each
// other: a failed step that later ones build on is fatal, while plain checks let the test go on.
TEST_P(EveryBackEnd, RegisterStartStopQueryRemoveAndEventSources) {
  ScratchDir dir;
  std::unique_ptr<platform::ServiceManager> m = GetParam().make(dir.path());
  EXPECT_FALSE(m->Query("Morvane").exists);

  ASSERT_EQ(m->Register(SleepSpec("Morvane")), std::nullopt);
  // Names are matched in any letter case.
  EXPECT_EQ(m->Register(SleepSpec("MORVANE")), "service MORVANE already exists");
  EXPECT_TRUE(m->Query("morvane").exists);
  EXPECT_EQ(m->Query("Morvane").state, ServiceState::kStopped);

  ASSERT_EQ(m->Start("Morvane"), std::nullopt);
  EXPECT_EQ(m->Query("Morvane").state, ServiceState::kRunning);
  ASSERT_EQ(m->Stop("morvane"), std::nullopt);
  EXPECT_EQ(m->Query("Morvane").state, ServiceState::kStopped);

  // Event sources are separate from the service's state: the source is added and removed while the
  // service is stopped. Adding twice and removing twice are errors, not silent successes.
  ASSERT_EQ(m->AddEventSource("Morvane", platform::kAllEventTypes), std::nullopt);
  EXPECT_EQ(m->AddEventSource("Morvane", platform::kAllEventTypes), "event source Morvane already exists");
  ASSERT_EQ(m->RemoveEventSource("Morvane"), std::nullopt);
  EXPECT_EQ(m->RemoveEventSource("Morvane"), "event source Morvane is not registered");

  // Started again so that Remove meets a running service and has to stop it itself.
  ASSERT_EQ(m->Start("Morvane"), std::nullopt);
  ASSERT_EQ(m->Remove("Morvane"), std::nullopt) << "a running service is stopped and removed";
  EXPECT_FALSE(m->Query("Morvane").exists);
  // The three methods share one signature, which lets their pointers stand in one list. The
  // expected message has the name in lower case although Morvane was asked for; the message for a
  // duplicate above keeps the caller's spelling.
  for (auto action : {&platform::ServiceManager::Start, &platform::ServiceManager::Stop,
                      &platform::ServiceManager::Remove})
    EXPECT_EQ(((*m).*action)("Morvane"), "service morvane is not installed");

  // A name that is no plain name is refused before anything is written.
  platform::ServiceSpec bad = SleepSpec("../etc/x");
  EXPECT_NE(m->Register(bad), std::nullopt);
  // The path-like name must also be harmless in a query, which reports that no such service
  // exists.
  EXPECT_FALSE(m->Query("../etc/x").exists);
}

INSTANTIATE_TEST_SUITE_P(
    ServiceLayer, EveryBackEnd,
    ::testing::Values(BackEnd{"systemd",
                              [](const std::string& folder) {
                                platform::SystemdSettings s;
                                // A subfolder keeps the unit files apart from the script, its log
                                // and its state file.
                                s.unit_folder = folder + "/units";
                                s.systemctl = WriteFakeSystemctl(folder);
                                return platform::NewSystemdServiceManager(s);
                              }},
                      BackEnd{"fake",
                              [](const std::string& folder) {
                                // With false the fake just records states and starts no process,
                                // so the shared test needs no waiting; the last value is the
                                // number of seconds a start may take.
                                return platform::NewFakeServiceManager({folder + "/fake", false, 60});
                              }}),
    [](const ::testing::TestParamInfo<BackEnd>& info) { return info.param.label; });

// Gives a test the systemd back end together with the files around it: the unit folder to inspect,
// the log of systemctl calls, and the switch that makes an action fail. The manager is declared
// last, so it is destroyed before the scratch folder.
class SystemdBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.unit_folder = dir_.path() + "/units";
    // The script has to exist before the manager is made from the settings that name it.
    settings_.systemctl = WriteFakeSystemctl(dir_.path());
    m_ = platform::NewSystemdServiceManager(settings_);
  }
  std::string Calls() const { return ReadText(dir_.path() + "/calls.log"); }
  // The script compares the whole content of the file with its first argument, so one action fails
  // at a time and the others go on working.
  void FailOn(const std::string& action) const { dir_.Write("fail", action); }

  ScratchDir dir_;
  platform::SystemdSettings settings_;
  std::unique_ptr<platform::ServiceManager> m_;
};

TEST_F(SystemdBackEnd, UnitFileAndSystemctlCalls) {
  platform::ServiceSpec spec;
  spec.name = "Morvane";
  spec.display_name = "Morvane Server Service";
  spec.start_type = platform::StartType::kAutomatic;
  spec.command = {"/opt/my apps/morvane", "-c", "/opt/my apps/config.yaml"};
  spec.working_directory = "/opt/my apps";
  spec.reports_state = true;
  ASSERT_EQ(m_->Register(spec), std::nullopt);
  // The file name is in lower case, which is how names match in any letter case; the spelling
  // given at registration survives in the Environment line, from which the service learns its
  // name.
  const std::string unit = ReadText(settings_.unit_folder + "/morvane.service");
  // Quotes appear just around the arguments with a space, so -c stays bare. WorkingDirectory takes
  // the rest of its line as the path and is written without quotes.
  for (const char* line : {"Description=Morvane Server Service\n", "Type=notify\n", "NotifyAccess=main\n",
                           "ExecStart=\"/opt/my apps/morvane\" -c \"/opt/my apps/config.yaml\"\n",
                           "WorkingDirectory=/opt/my apps\n", "Environment=MORVANE_SERVICE=Morvane\n",
                           "WantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << "in\n" << unit;
  // The reload comes first so that systemd knows the new file when the unit is enabled.
  EXPECT_EQ(Calls(), "daemon-reload\nenable morvane.service\n") << "an automatic service is enabled";

  EXPECT_NE(unit.find("After=network.target\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=no\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find("Wants="), std::string::npos) << unit;

  platform::ServiceSpec manual = SleepSpec("MorvaneRedis");
  ASSERT_EQ(m_->Register(manual), std::nullopt);
  // Without reports_state the unit is of type simple, where systemd waits for no READY message.
  EXPECT_NE(ReadText(settings_.unit_folder + "/morvaneredis.service").find("Type=simple\n"), std::string::npos);

  // A service that needs two others and comes back after a failure.
  platform::ServiceSpec needing = SleepSpec("Needing");
  needing.wants = {"MorvaneMysql8", "MorvaneRedis"};
  needing.restart_on_failure = true;
  ASSERT_EQ(m_->Register(needing), std::nullopt);
  const std::string needs = ReadText(settings_.unit_folder + "/needing.service");
  // Both lines are needed: Wants= pulls the other units in but sets no order, and After= orders
  // them but starts nothing. StartLimitIntervalSec=0 turns off the limit on start attempts, so
  // restarts do not give up; the delay grows from 5 to 120 seconds in 6 steps.
  for (const char* line : {"After=network.target morvanemysql8.service morvaneredis.service\n",
                           "Wants=morvanemysql8.service morvaneredis.service\n", "StartLimitIntervalSec=0\n",
                           "Restart=on-failure\n", "RestartSec=5\n", "RestartSteps=6\n", "RestartMaxDelaySec=120\n"})
    EXPECT_NE(needs.find(line), std::string::npos) << line << "in\n" << needs;
  EXPECT_LT(needs.find("StartLimitIntervalSec"), needs.find("[Service]")) << "a setting of the unit, not the service";

  ASSERT_EQ(m_->AddEventSource("Morvane", platform::kAllEventTypes), std::nullopt);
  // The source is a drop-in file beside the unit, so it can come and go without a change to the
  // unit file. Removing it must take the folder away as well.
  EXPECT_NE(ReadText(settings_.unit_folder + "/morvane.service.d/morvane-eventlog.conf").find("SyslogIdentifier=Morvane\n"),
            std::string::npos);
  ASSERT_EQ(m_->RemoveEventSource("Morvane"), std::nullopt);
  EXPECT_FALSE(fs::exists(settings_.unit_folder + "/morvane.service.d"));

  // Clears the log, so that the next comparison sees the calls of Remove alone. The script creates
  // it again on its first call.
  fs::remove(dir_.path() + "/calls.log");
  ASSERT_EQ(m_->Remove("morvane"), std::nullopt);
  // The unit is stopped and disabled while systemd still knows its file; the reload at the end
  // makes systemd forget it.
  EXPECT_EQ(Calls(), "stop morvane.service\ndisable morvane.service\ndaemon-reload\n");
  EXPECT_FALSE(fs::exists(settings_.unit_folder + "/morvane.service"));
}

TEST_F(SystemdBackEnd, StatesAndFailures) {
  ASSERT_EQ(m_->Register(SleepSpec("Morvane")), std::nullopt);
  // systemd has more states than the service layer: a reloading unit still runs, and a failed one
  // is no longer running, so it counts as stopped.
  const std::pair<const char*, ServiceState> states[] = {{"active", ServiceState::kRunning},
                                                         {"reloading", ServiceState::kRunning},
                                                         {"activating", ServiceState::kStartPending},
                                                         {"deactivating", ServiceState::kStopPending},
                                                         {"inactive", ServiceState::kStopped},
                                                         {"failed", ServiceState::kStopped}};
  for (const auto& [text, state] : states) {
    dir_.Write("active-state", std::string(text) + "\n");
    EXPECT_EQ(m_->Query("Morvane").state, state) << text;
  }

  // A failing systemctl: its message is the error; a registration whose
  // enabling fails leaves no unit file behind.
  FailOn("start");
  // The error is built from the full command line, the exit status and what systemctl wrote to
  // standard error.
  EXPECT_EQ(m_->Start("Morvane"), settings_.systemctl +
                                      " start morvane.service: exit status 1: Failed to start the unit: access denied");
  FailOn("enable");
  platform::ServiceSpec automatic = SleepSpec("MorvaneMysql8");
  // An automatic start type makes Register call enable, the action that fails here after the unit
  // file was written.
  automatic.start_type = platform::StartType::kAutomatic;
  EXPECT_NE(m_->Register(automatic), std::nullopt);
  EXPECT_FALSE(fs::exists(settings_.unit_folder + "/morvanemysql8.service"));
  FailOn("show");
  EXPECT_NE(m_->Query("Morvane").error, std::nullopt);
  FailOn("stop");
  // The last state written by the loop was failed, which reads as stopped, yet Remove still calls
  // stop and respects its failure. The unit file stays, so the removal can be tried again.
  EXPECT_NE(m_->Remove("Morvane"), std::nullopt) << "a service that cannot be stopped is not removed";
  EXPECT_TRUE(fs::exists(settings_.unit_folder + "/morvane.service"));
}

TEST(UnitCommandLine, QuotesWhatNeedsIt) {
  // systemd expands % and $ in a command line, so both are doubled: 100% becomes 100%% and $HOME
  // becomes $$HOME. An empty argument must be written as a pair of quotes or it would vanish.
  // Quotes and backslashes are escaped inside a quoted argument.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/usr/bin/morvane", "-c", "/etc/morvane/config.yaml"}, "/usr/bin/morvane -c /etc/morvane/config.yaml"},
      {{"/opt/a b/morvane", "-c=/opt/a b/config.yaml"}, "\"/opt/a b/morvane\" \"-c=/opt/a b/config.yaml\""},
      {{"/x", "say \"hi\"", "back\\slash"}, "/x \"say \\\"hi\\\"\" \"back\\\\slash\""},
      {{"/x", "100%", "$HOME", ""}, "/x 100%% $$HOME \"\""},
  };
  for (const auto& [command, line] : cases) EXPECT_EQ(platform::UnitCommandLine(command), line);
}

TEST(FakeBackEnd, RecordsCallsAndRegistrations) {
  ScratchDir dir;
  auto m = platform::NewFakeServiceManager({dir.path(), false, 60});
  platform::ServiceSpec spec = SleepSpec("Morvane");
  spec.start_type = platform::StartType::kAutomatic;
  spec.working_directory = "/srv";
  ASSERT_EQ(m->Register(spec), std::nullopt);
  ASSERT_EQ(m->Start("Morvane"), std::nullopt);
  EXPECT_EQ(m->Start("Morvane"), "service Morvane is already running");
  ASSERT_EQ(m->AddEventSource("Morvane", 7), std::nullopt);
  // The log has one line per event with fields parted by tabs, so a tab or line break in the
  // message becomes a space: the text is logged as disk full soon.
  ASSERT_EQ(m->WriteEvent("Morvane", platform::EventType::kWarning, "disk\tfull\nsoon"), std::nullopt);
  // No source named Nobody was added, so the event is refused; the exact comparison of events.log
  // below proves that nothing was written for it.
  EXPECT_NE(m->WriteEvent("Nobody", platform::EventType::kError, "x"), std::nullopt);

  boost::json::value saved = boost::json::parse(ReadText(dir.path() + "/services/morvane.json"));
  EXPECT_EQ(saved.at("display_name"), "Morvane Service");
  EXPECT_EQ(saved.at("start_type"), "automatic");
  EXPECT_EQ(saved.at("command_line"), "/bin/sleep 60");
  EXPECT_EQ(saved.at("working_directory"), "/srv");
  EXPECT_EQ(saved.at("state"), "running");
  EXPECT_EQ(ReadText(dir.path() + "/events.log"), "Morvane\twarning\tdisk full soon\n");
  // A second manager on the same folder (another process) sees the same services.
  EXPECT_EQ(platform::NewFakeServiceManager({dir.path(), false, 60})->Query("morvane").state, ServiceState::kRunning);
  // Calls are logged whether or not they succeed, hence two starts. WriteEvent leaves no line
  // here, and the query comes from the second manager, which appends to the same log.
  EXPECT_EQ(ReadText(dir.path() + "/calls.log"),
            "register Morvane\nstart Morvane\nstart Morvane\nadd-event-source Morvane\nquery morvane\n");
}

// With run_programs the fake runs the service's command and ends it on Stop;
// a service that reports its states must say that it runs.
TEST(FakeBackEnd, RunsTheServicesPrograms) {
  ScratchDir dir;
  // The limit of 1 second keeps the wait short for the service below that never reports.
  auto m = platform::NewFakeServiceManager({dir.path(), true, 1});
  ASSERT_EQ(m->Register(SleepSpec("Sleeper")), std::nullopt);
  ASSERT_EQ(m->Start("Sleeper"), std::nullopt);
  boost::json::value saved = boost::json::parse(ReadText(dir.path() + "/services/sleeper.json"));
  const int pid = static_cast<int>(saved.at("pid").as_int64());
  EXPECT_TRUE(platform::ProcessRunning(pid));
  EXPECT_EQ(m->Query("Sleeper").state, ServiceState::kRunning);
  ASSERT_EQ(m->Stop("Sleeper"), std::nullopt);
  // Checked right after Stop returns, so Stop must not return before the process is gone.
  EXPECT_FALSE(platform::ProcessRunning(pid));

  // A service that wants another starts it first, and only when it does not run.
  platform::ServiceSpec needing = SleepSpec("Needing");
  // Sleeper is registered but stopped at this point, so Needing has to start it. The unregistered
  // name must not make the start fail, as with Wants= in systemd.
  needing.wants = {"Sleeper", "Unregistered"};
  needing.restart_on_failure = true;
  ASSERT_EQ(m->Register(needing), std::nullopt);
  ASSERT_EQ(m->Start("Needing"), std::nullopt);
  EXPECT_EQ(m->Query("Sleeper").state, ServiceState::kRunning);
  // Stopping Needing leaves Sleeper running, so the second start must find it and leave it alone.
  // The same pid before and after shows that it was not started anew.
  const int wanted = static_cast<int>(boost::json::parse(ReadText(dir.path() + "/services/sleeper.json")).at("pid").as_int64());
  ASSERT_EQ(m->Stop("Needing"), std::nullopt);
  ASSERT_EQ(m->Start("Needing"), std::nullopt);
  EXPECT_EQ(boost::json::parse(ReadText(dir.path() + "/services/sleeper.json")).at("pid").as_int64(), wanted);
  boost::json::value needs = boost::json::parse(ReadText(dir.path() + "/services/needing.json"));
  EXPECT_EQ(needs.at("restart"), "on-failure");
  EXPECT_EQ(needs.at("wants").as_array().size(), 2u);
  // Ends both sleep processes, which would otherwise stay behind until their minute is over.
  ASSERT_EQ(m->Stop("Needing"), std::nullopt);
  ASSERT_EQ(m->Stop("Sleeper"), std::nullopt);

  platform::ServiceSpec silent = SleepSpec("Silent");
  // sleep never sends a report, so the start runs into the time limit. It must then leave the
  // service stopped, not pending.
  silent.reports_state = true;
  ASSERT_EQ(m->Register(silent), std::nullopt);
  std::optional<std::string> e = m->Start("Silent");
  ASSERT_NE(e, std::nullopt);
  EXPECT_NE(e->find("did not report that it runs within 1 s"), std::string::npos) << *e;
  EXPECT_EQ(m->Query("Silent").state, ServiceState::kStopped);

  platform::ServiceSpec failing = SleepSpec("Failing");
  failing.reports_state = true;
  // This process exits before it reports, and Start must tell that apart from a service that is
  // merely silent. Its output is kept in a file named after the service, where the reason can be
  // read.
  failing.command = {"/bin/sh", "-c", "echo cannot start; exit 3"};
  ASSERT_EQ(m->Register(failing), std::nullopt);
  e = m->Start("Failing");
  ASSERT_NE(e, std::nullopt);
  EXPECT_NE(e->find("ended while it started"), std::string::npos) << *e;
  EXPECT_EQ(ReadText(dir.path() + "/failing.out"), "cannot start\n");
}

// The machine's own systemd, with a runtime unit that is gone after a reboot.
TEST(RealSystemd, RegisterStartStopRemove) {
  if (!fs::is_directory("/run/systemd/system") || ::geteuid() != 0)
    GTEST_SKIP() << "systemd is not the init system here (no /run/systemd/system) or this is not root: "
                    "the run under the real systemd is skipped";
  platform::SystemdSettings s;
  // The systemctl setting keeps its default here, unlike in the fixture above.
  s.unit_folder = "/run/systemd/system";
  auto m = platform::NewSystemdServiceManager(s);
  // The process id keeps two runs on the same machine from using one unit name.
  const std::string name = "morvane-layer-test-" + std::to_string(::getpid());
  ASSERT_EQ(m->Register(SleepSpec(name)), std::nullopt);
  ASSERT_EQ(m->Start(name), std::nullopt);
  EXPECT_EQ(m->Query(name).state, ServiceState::kRunning);
  ASSERT_EQ(m->Stop(name), std::nullopt);
  EXPECT_EQ(m->Query(name).state, ServiceState::kStopped);
  ASSERT_EQ(m->Remove(name), std::nullopt);
  EXPECT_FALSE(m->Query(name).exists);
}

}  // namespace
}  // namespace morvane::platform_test
