// The server as a service: the service-control loop on a channel fed by hand,
// the real program started as a service manager starts it, and "service
// install" / "service remove" on the fake and the systemd back ends.
#include "cli/service_command.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "global/test_util.hpp"
#include "support/database.hpp"
#include "support/http_client.hpp"
#include "support/programs.hpp"

namespace morvane::service_command_test {
namespace {

namespace fs = std::filesystem;
using morvane::testing_util::ScratchDir;
using platform::ServiceControl;
using platform::ServiceState;

// Checks the server as a service on three levels: the control loop in-process with a hand-fed
// channel, the real program talking to a notification socket, and the install and remove commands
// against substitute service managers. The loop tests pass a ServiceWork to cli::Execute and
// compare the reported states. The program tests share a fixture that writes a configuration and
// starts the binary with environment variables choosing the service mode or the manager. Spawn
// leaves a process running and Run waits for it; a test that reaps a spawned process itself must
// empty children_ afterwards.
std::string ServerProgram() { return test::BuiltProgram("morvane").string(); }

std::string NoColours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// The work of a server that ends when asked, or never (`stubborn`).
struct FakeServer {
  // Atomic because the serving thread polls it while request_stop sets it from another one.
  std::atomic<bool> stop_asked{false};
  bool stubborn = false;
  // Both lambdas point at this object, so the flag that request_stop sets is the one that serve
  // polls.
  cli::ServiceWork Work() {
    cli::ServiceWork w;
    w.serve = [this] {
      while (!stop_asked || stubborn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    };
    w.request_stop = [this] { stop_asked = true; };
    return w;
  }
};

// The loop gets a thread of its own because Execute returns only after a stop, and the test has to
// push controls while it runs.
TEST(ServiceLoop, ReportsItsStatesIgnoresPauseAndStopsWithinTheWait) {
  platform::QueueChannel channel;
  FakeServer server;
  std::thread loop([&] {
    cli::ServiceEnd end = cli::Execute(channel, server.Work());
    EXPECT_TRUE(end.served_out);
  });
  ASSERT_TRUE(channel.WaitForReports(2, 5000));
  channel.Push(ServiceControl::kPause);
  channel.Push(ServiceControl::kContinue);
  channel.Push(ServiceControl::kInterrogate);
  // The interrogation was pushed last, so once its answer is the third report, pause and continue
  // have already been taken from the queue. Only then does the check that no stop was asked mean
  // anything.
  ASSERT_TRUE(channel.WaitForReports(3, 5000));
  EXPECT_FALSE(server.stop_asked) << "pause and continue are ignored";
  channel.Push(ServiceControl::kShutdown);
  loop.join();
  EXPECT_TRUE(server.stop_asked);
  // The second kRunning is the answer to the interrogation. Pause and continue add no report, or
  // the list would be longer than four.
  EXPECT_EQ(channel.Reports(), (std::vector<ServiceState>{ServiceState::kStartPending, ServiceState::kRunning,
                                                          ServiceState::kRunning, ServiceState::kStopped}));

  // A server that does not finish is left after the wait.
  platform::QueueChannel second;
  FakeServer stubborn;
  stubborn.stubborn = true;
  // The stop is queued beforehand, so Execute can run on this thread and still come back.
  second.Push(ServiceControl::kStop);
  auto before = std::chrono::steady_clock::now();
  cli::ServiceEnd end = cli::Execute(second, stubborn.Work());
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(end.served_out);
  // The lower bound allows 100 ms for timer inaccuracy and the upper one 2 s for a busy machine.
  // Together they show that the full wait was used and then given up.
  EXPECT_GE(waited, std::chrono::milliseconds(cli::kServiceStopWaitMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(cli::kServiceStopWaitMs + 2000));
  stubborn.stubborn = false;  // lets the detached thread end
}

TEST(ServiceLoop, AServerThatFailsIsReported) {
  platform::QueueChannel channel;
  cli::ServiceWork work;
  work.serve = [] { return 1; };
  std::atomic<int> failed{0};
  // Serving ends by itself with 1, and this handler then feeds the stop that lets Execute finish.
  // Since failed starts at 0, a 1 proves that the handler ran and got the value serve returned.
  work.on_failure = [&](int status) {
    failed = status;
    channel.Push(ServiceControl::kStop);
  };
  cli::ServiceEnd end = cli::Execute(channel, work);
  EXPECT_TRUE(end.served_out);
  EXPECT_EQ(failed, 1);
}

// A folder with a configuration for the real program, and a way to run it.
class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a database there is nothing to put into the configuration, so a failure here ends
    // the set-up.
    ASSERT_TRUE(db_.Create("service_command"));
    port_ = test::FreeLoopbackPort();
    const test::MysqlAddress& a = db_.address();
    config_ = dir_.Write("config.yaml", "system:\n  domain: 127.0.0.1\n  env: prod\n  port: " + std::to_string(port_) +
                                            "\n  db_type: mysql\n  enable_cache: false\n  encrypt_key: \"k\"\n"
                                            "  allow_all_origin: true\nmysql:\n  path: " + db_.path() +
                                            "\n  dbname: " + db_.name() + "\n  username: " + a.user +
                                            "\n  password: \"" + a.password +
                                            "\"\n  config: charset=utf8mb4&parseTime=True&loc=Local\n"
                                            "jwt:\n  signing_key: \"0123456789abcdef0123456789abcdef\"\n"
                                            "app_log:\n  level: info\n  director: " + dir_.path() + "/log\n"
                                            "worker:\n  activity: 1\n  notify: 1\n  rule: 1\n  webhook: 1\n"
                                            "mcp:\n  port: " + std::to_string(test::FreeLoopbackPort()) + "\n");
  }
  void TearDown() override {
    // SIGKILL can't be caught or ignored, so the wait after it ends even for a server that hangs.
    // The list must hold only processes not yet reaped, because a reaped pid may already belong to
    // somebody else.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              const std::string& output) {
    pid_t pid = test::SpawnProgram(args, dir_.path(), {output}, env);
    children_.push_back(pid);
    return pid;
  }

  // Runs the program with the configuration and waits; status and output.
  std::pair<int, std::string> Run(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
    // The program is a parameter so that a test can run the binary under another path. The
    // configuration flag stands before the subcommand.
    std::vector<std::string> argv{program, "-c=" + config_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = dir_.path() + "/run.out";
    pid_t pid = Spawn(argv, env, output);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Spawn has just appended this pid, so the last entry is the one that was reaped.
    children_.pop_back();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, NoColours(test::FileText(output))};
  }

  ScratchDir dir_;
  test::TestDatabase db_;
  unsigned short port_ = 0;
  std::string config_;
  std::vector<pid_t> children_;
};

// Started as a service manager starts it: the states go to the notification
// socket, the server serves, a pause is ignored, and a stop ends the process
// with status 0 within the wait.
TEST_F(ServiceProgram, RunsAsAServiceAndStopsCleanly) {
  const std::string path = dir_.path() + "/notify";
  // Bound before the program starts; otherwise its first state message would find no receiver.
  test::DatagramListener notify(path);
  ASSERT_TRUE(notify.ok());
  auto receive = [&notify] { return notify.Receive(std::chrono::seconds(60)); };

  const std::string output = dir_.path() + "/service.out";
  // No "start" is given: the environment makes the program run as a service, and NOTIFY_SOCKET
  // tells it where to send its states.
  pid_t pid = Spawn({ServerProgram(), "-c", config_}, {{"MORVANE_SERVICE", "Morvane"}, {"NOTIFY_SOCKET", path}}, output);
  EXPECT_EQ(receive(), "STATUS=start pending\n") << test::FileText(output);
  ASSERT_EQ(receive(), "READY=1\nSTATUS=running\n") << test::FileText(output);
  // Running is reported once serving has been started, before it listens.
  int status = 0;
  // A refused connection arrives as an exception and is tried again after 50 ms, up to 200 times.
  // Any HTTP status ends the loop, so an error page isn't retried but fails the check for 200.
  for (int i = 0; i < 200 && status == 0; ++i) {
    try {
      webtest::HttpClient client(port_);
      client.SetTimeout(std::chrono::seconds(10));
      status = client.Get("/api/v2/passport/settings/basic").status;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(status, 200) << test::FileText(output);
  EXPECT_FALSE(fs::exists(dir_.path() + "/morvane.pid")) << "the service writes no PID file";

  // SIGHUP serves as the pause request. Its default action would end the process, so surviving it
  // shows that the program handles it.
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // With WNOHANG, a result of 0 means that the child exists and has not ended.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "a pause request is ignored";

  auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=stopped\n");
  int raw = 0;
  // Polls for up to 5 seconds (100 times 50 ms) instead of blocking, so that a server that hangs
  // can't hold up the test. The call that returns the pid also fills in the exit status.
  for (int i = 0; i < 100 && ::waitpid(pid, &raw, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(cli::kServiceStopWaitMs + 1500));
  ASSERT_TRUE(WIFEXITED(raw)) << test::FileText(output);
  EXPECT_EQ(WEXITSTATUS(raw), 0) << test::FileText(output);
  // The process is reaped, and TearDown must not signal a pid that is free again.
  children_.clear();

  // Read after the process has ended, when it can add no more lines.
  std::string logs;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "/log"))
    if (e.is_regular_file()) logs += test::FileText(e.path().string());
  EXPECT_NE(logs.find("running as a service"), std::string::npos);
  EXPECT_NE(logs.find("service stop or shutdown"), std::string::npos);

  // A service manager whose channel is no socket address: status 255.
  auto [bad, text] = Run(ServerProgram(), {}, {{"MORVANE_SERVICE", "Morvane"}, {"NOTIFY_SOCKET", "relative"}});
  // "relative" is neither an absolute path nor an abstract name beginning with '@', the two forms
  // of a notification address, so no listener is needed for this run.
  EXPECT_EQ(bad, 255) << text;
}

// The service runs what "start" runs before it serves: the version upgrade,
// the scheduled jobs (the nightly statistics among them) and the protocol
// server; a configuration file that the upgrade cannot rewrite ends it with
// status 1.
TEST_F(ServiceProgram, AServiceRunsWhatStartRuns) {
  const std::string path = dir_.path() + "/notify";
  test::DatagramListener notify(path);
  ASSERT_TRUE(notify.ok());
  const std::string output = dir_.path() + "/service.out";
  const std::vector<std::pair<std::string, std::string>> env{{"MORVANE_SERVICE", "Morvane"}, {"NOTIFY_SOCKET", path}};
  pid_t pid = Spawn({ServerProgram(), "-c", config_}, env, output);
  ASSERT_EQ(notify.Receive(std::chrono::seconds(60)), "STATUS=start pending\n") << test::FileText(output);
  ASSERT_EQ(notify.Receive(std::chrono::seconds(60)), "READY=1\nSTATUS=running\n") << test::FileText(output);
  auto has = [&](const char* part) { return test::FileText(output).find(part) != std::string::npos; };
  // The running state is reported before the start-up work is done, so the output is polled for up
  // to 30 seconds (600 times 50 ms) until both the banner and the first job line are there.
  for (int i = 0; i < 600 && !(has("Morvane Server") && has("CalcProjectDayStatistic jobId")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string text = NoColours(test::FileText(output));
  EXPECT_NE(text.find("Version updated: 4.0.17\n"), std::string::npos) << text;
  for (const char* job : {"CalcProjectDayStatistic jobId", "CalcSprintDayStatistic jobId", "CheckServerStatus jobId"})
    EXPECT_NE(text.find(job), std::string::npos) << job << " in\n" << text;
  // Both texts are in one output file, so a smaller offset means that it was written earlier.
  EXPECT_LT(text.find("Version updated"), text.find("Morvane Server")) << "before it serves";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  children_.clear();
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text;

  std::string unwritable = test::FileText(config_);
  // Inserts an old version for the upgrade to rewrite, replacing the 8 characters of "system:\n"
  // with the same text plus the new key.
  unwritable.replace(unwritable.find("system:\n"), 8, "system:\n  version: \"1.0\"\n");
  // The name is 255 bytes long, the usual Linux limit, so the file itself fits but a longer
  // temporary name doesn't. Run takes its configuration from config_, which is why the member is
  // changed.
  config_ = dir_.Write(std::string(250, 'c') + ".yaml", unwritable);
  auto [status, failed] = Run(ServerProgram(), {}, env);
  EXPECT_EQ(status, 1) << failed;
  EXPECT_NE(failed.find("failed: File name too long"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Morvane Server"), std::string::npos) << "it never served";
}

TEST_F(ServiceProgram, InstallAndRemoveOnTheFakeBackEnd) {
  // A program folder whose path holds a blank: a hard link of the program.
  const fs::path folder = fs::path(dir_.path()) / "program folder";
  fs::create_directories(folder);
  const std::string program = (folder / "morvane").string();
  // A hard link keeps its own path when the program asks where it runs from, whereas a symbolic
  // link would lead back to the build folder. It needs both folders on the same file system.
  fs::create_hard_link(ServerProgram(), program);
  const std::string fake = dir_.path() + "/services";
  const std::vector<std::pair<std::string, std::string>> env{{"MORVANE_SERVICE_MANAGER", "fake"},
                                                             {"MORVANE_SERVICE_FAKE_DIR", fake}};

  auto [installed, out] = Run(program, {"service", "install"}, env);
  EXPECT_EQ(installed, 0) << out;
  EXPECT_NE(out.find("[install]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exePath:" + program + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Morvane install service success\n"), std::string::npos) << out;
  boost::json::value saved = boost::json::parse(test::FileText(fake + "/services/morvane.json"));
  EXPECT_EQ(saved.at("name"), "Morvane");
  EXPECT_EQ(saved.at("display_name"), "Morvane Server Service");
  EXPECT_EQ(saved.at("start_type"), "manual");
  EXPECT_EQ(saved.at("reports_state"), true);
  // The path holds a blank, so both parts must be quoted or the command line would split in the
  // wrong place. The registered configuration is the one beside the program, not the one that Run
  // passes with -c.
  EXPECT_EQ(saved.at("command_line").as_string(), "\"" + program + "\" -c \"" + folder.string() + "/config.yaml\"");
  EXPECT_EQ(saved.at("working_directory").as_string(), folder.string() + "/");
  EXPECT_TRUE(fs::exists(fake + "/eventlog/morvane.json"));

  auto [again, again_out] = Run(program, {"service", "install"}, env);
  EXPECT_EQ(again, 1);
  EXPECT_NE(again_out.find("Morvane install failed:service Morvane already exists\n"), std::string::npos) << again_out;

  // The subcommand is case-sensitive: "Install" only prints its heading and ends with 0, although
  // the service exists and "install" has just failed.
  auto [other, other_out] = Run(program, {"service", "Install"}, env);
  EXPECT_EQ(other, 0);
  EXPECT_NE(other_out.find("[Install]\n"), std::string::npos) << other_out;

  auto [removed, removed_out] = Run(program, {"service", "remove"}, env);
  EXPECT_EQ(removed, 0) << removed_out;
  EXPECT_NE(removed_out.find("Morvane remove service success\n"), std::string::npos) << removed_out;
  // Removal must undo both records that the install made, the service and its event source.
  EXPECT_FALSE(fs::exists(fake + "/services/morvane.json"));
  EXPECT_FALSE(fs::exists(fake + "/eventlog/morvane.json"));

  auto [gone, gone_out] = Run(program, {"service", "remove"}, env);
  EXPECT_EQ(gone, 1);
  EXPECT_NE(gone_out.find("Morvane remove failed:service morvane is not installed\n"), std::string::npos) << gone_out;

  // "Install" did nothing; the rest went through the manager in this order.
  EXPECT_EQ(test::FileText(fake + "/calls.log"),
            "query Morvane\nregister Morvane\nadd-event-source Morvane\nquery Morvane\n"
            "query morvane\nremove morvane\nremove-event-source Morvane\nquery morvane\n");
}

TEST_F(ServiceProgram, InstallOnTheSystemdBackEnd) {
  const std::string units = dir_.path() + "/units";
  const std::string systemctl = dir_.path() + "/systemctl";
  std::ofstream(systemctl) << "#!/bin/sh\necho \"$*\" >> '" << dir_.path() << "/systemctl.log'\n";
  ::chmod(systemctl.c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> env{
      {"MORVANE_SERVICE_MANAGER", "systemd"}, {"MORVANE_SYSTEMD_UNIT_DIR", units}, {"MORVANE_SYSTEMCTL", systemctl}};
  auto [installed, out] = Run(ServerProgram(), {"service", "install"}, env);
  ASSERT_EQ(installed, 0) << out;
  const std::string unit = test::FileText(units + "/morvane.service");
  const std::string folder = fs::path(ServerProgram()).parent_path().string() + "/";
  // As with the other back end, the unit refers to the config.yaml in the program's folder,
  // whatever -c the install command was given.
  EXPECT_NE(unit.find("ExecStart=" + ServerProgram() + " -c " + folder + "config.yaml\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=Morvane Server Service\n"), std::string::npos) << unit;
  EXPECT_TRUE(fs::exists(units + "/morvane.service.d/morvane-eventlog.conf"));
  // The whole log is compared, so an "enable" or "start" call would show up as an extra line.
  EXPECT_EQ(test::FileText(dir_.path() + "/systemctl.log"), "daemon-reload\ndaemon-reload\n") << "manual start: not enabled";

  // The manager refuses: the red line and status 1, nothing left registered.
  std::ofstream(systemctl) << "#!/bin/sh\necho 'Access denied' >&2\nexit 1\n";
  // Clears the first installation, so that the second fails at the refusing systemctl and not
  // because the service exists. The rewritten script keeps its execute permission, since
  // truncating a file leaves its mode alone.
  fs::remove_all(units);
  auto [refused, refused_out] = Run(ServerProgram(), {"service", "install"}, env);
  EXPECT_EQ(refused, 1);
  // The message is put together from the command, its exit status and what it wrote to standard
  // error.
  EXPECT_NE(refused_out.find("Morvane install failed:" + systemctl + " daemon-reload: exit status 1: Access denied"),
            std::string::npos)
      << refused_out;
  // A unit file left behind would make the service look installed although the command reported a
  // failure.
  EXPECT_FALSE(fs::exists(units + "/morvane.service"));
}

}  // namespace
}  // namespace morvane::service_command_test
