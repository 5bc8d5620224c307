// "start", "stop" and "restart" of the real morvane program, run in a folder of
// their own against a database of the test server.
#include "cli/server_commands.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

using namespace morvane;
using morvane::testing_util::FreePort;
using morvane::testing_util::ScratchDir;

namespace {

namespace fs = std::filesystem;

// Runs the built morvane binary as separate processes and judges it by exit status, output, the
// PID file and /proc, then checks two helpers of the command code in-process. A test first gets a
// configuration from SetUp; Run starts a program and waits for its end, while Spawn leaves it
// running. WaitForServer ties the two together: it polls the PID file until a new process is named
// there, then asks the server for a page. Pids are kept in two lists, one for killing and one for
// reaping, so that TearDown can clear up after a test that failed halfway.
std::string Program() { return test::BuiltProgram("morvane").string(); }

std::string ReadFile(const std::string& path) { return test::FileText(path); }

// Strips terminal colour sequences, so that ESC[31mfailedESC[0m becomes "failed" and messages can
// be compared as plain text.
std::string Plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Reads the state letter from /proc/<pid>/stat, which looks like "12 (name) S 1 ...". The name may
// itself hold blanks or brackets, so the last ')' is taken and the letter sits two places after
// it. A zombie (Z) counts as ended, because a dead child keeps its entry until somebody waits for
// it.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls every 50 ms. The deadline is looked at only after a failed check, so the check runs at
// least once, and a slow check can stretch the wait beyond the given seconds.
template <typename Check>
bool WaitFor(Check check, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct Outcome {
  // Stays -1 for a process that a signal ended; a normal exit gives 0 to 255, so the two can't be
  // confused.
  int status = -1;
  std::string output;  // standard output and error, colours taken off
};

// A server's working folder: its configuration names a database of the test
// server and a free port.
class ServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database comes first because its address and name are written into the configuration
    // below.
    ASSERT_TRUE(db_.Create("server_commands"));
    port_ = FreePort();
    const test::MysqlAddress& a = db_.address();
    // The password is quoted so that YAML reads it as a string even when it is empty or all
    // digits. The logs go into the scratch folder, where the database wait test counts lines in
    // them.
    config_ = dir_.Write("config.yaml", "system:\n  domain: 127.0.0.1\n  env: prod\n  port: " + std::to_string(port_) +
                                            "\n  db_type: mysql\n  enable_cache: false\n  encrypt_key: \"k\"\n  allow_all_origin: true\n"
                                            "mysql:\n  path: " + db_.path() + "\n  dbname: " + db_.name() +
                                            "\n  username: " + a.user + "\n  password: \"" + a.password +
                                            "\"\n  config: charset=utf8mb4&parseTime=True&loc=Local\n"
                                            "jwt:\n  signing_key: \"0123456789abcdef0123456789abcdef\"\n"
                                            "app_log:\n  level: info\n  director: " + dir_.path() + "/log\n"
                                            "worker:\n  activity: 1\n  notify: 1\n  rule: 1\n  webhook: 1\n"
                                            "mcp:\n  port: " + std::to_string(FreePort()) + "\n");
  }

  void TearDown() override {
    // Killing comes before waiting: waitpid on a server that still runs would block the whole test
    // program.
    for (pid_t pid : started_)
      if (Running(pid)) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    // A detached server of a failed test.
    std::string text = ReadFile(PidFile());
    // Only a plain run of digits goes on to stoi, which throws on text that doesn't start with a
    // number.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
      pid_t pid = std::stoi(text);
      // The PID file may name a foreign program, as the stale file test arranges with sleep, so
      // the executable is looked up before killing. With an error code passed in, a process that
      // is gone gives an empty path instead of an exception.
      std::string exe = fs::read_symlink("/proc/" + text + "/exe", ec_).string();
      if (exe.find("morvane") != std::string::npos) ::kill(pid, SIGKILL);
    }
  }

  std::string PidFile() const { return dir_.path() + "/" + cli::kPidFile; }

  // Puts the pid in both lists. A caller that waits for the process itself must take it out of
  // children_ afterwards, as Run does, so that TearDown doesn't wait for it again.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    pid_t pid = test::SpawnProgram(args, dir_.path(), {output});
    children_.push_back(pid);
    started_.push_back(pid);
    return pid;
  }

  // Runs the program in the folder and waits for it.
  Outcome Run(std::vector<std::string> args) {
    // Only for commands that end by themselves: the wait has no time limit, so a server in the
    // foreground would block here.
    args.insert(args.begin(), Program());
    const std::string output = dir_.path() + "/run.out";
    pid_t pid = Spawn(args, output);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    children_.erase(std::find(children_.begin(), children_.end(), pid));
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Plain(ReadFile(output))};
  }

  // The id in the PID file once it names a process other than `old` that
  // answers HTTP.
  pid_t WaitForServer(pid_t old = 0) {
    pid_t pid = 0;
    // A file that is absent, empty or not purely digits just means "not yet". The old pid is
    // refused because during a restart the file can still name the previous server.
    bool up = WaitFor([&] {
      std::string text = ReadFile(PidFile());
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
      pid = std::stoi(text);
      return pid != old;
    });
    // No server has pid 0, so the callers' comparison with the expected pid fails.
    if (!up) return 0;
    webtest::HttpClient client(port_);
    client.SetTimeout(std::chrono::seconds(10));
    // Any HTTP status of 200 or more will do, an error page included; the point is that something
    // answers on the port.
    EXPECT_GE(client.Get("/api/v2/passport/settings/basic").status, 200) << "the server answers";
    return pid;
  }

  ScratchDir dir_;
  test::TestDatabase db_;
  unsigned short port_ = 0;
  std::string config_;
  std::vector<pid_t> children_;  // waited for in TearDown
  // Also holds detached daemons, which are no children of this process and can be killed but not
  // waited for.
  std::vector<pid_t> started_;
  std::error_code ec_;
};

// One chain of servers in one folder: daemon, then its restarted copy, then a foreground server.
// Each pid is handed to WaitForServer as the old one for the next step.
TEST_F(ServerCommands, BackgroundStartRestartAndStop) {
  const std::string cfg = "-c=" + config_;
  Outcome started = Run({"start", "-d", cfg});
  ASSERT_EQ(started.status, 0) << started.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started.output, m, std::regex("\nDaemon process started with PID: (\\d+)\n$")))
      << started.output;
  const pid_t daemon = std::stoi(m[1]);
  // Added by hand, since Spawn only saw the short-lived parent that printed this pid.
  started_.push_back(daemon);

  ASSERT_EQ(WaitForServer(), daemon) << ReadFile(dir_.path() + "/" + cli::kDaemonLog);
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon)) << "digits only, no line end";
  struct stat st {};
  ASSERT_EQ(::stat(PidFile().c_str(), &st), 0);
  // The mask 07777 drops the file type and keeps the permission bits together with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::string cmdline = ReadFile("/proc/" + std::to_string(daemon) + "/cmdline");
  // The kernel ends each argument with a NUL byte. It is added as a char, because the literal "\0"
  // would append nothing.
  EXPECT_EQ(cmdline, Program() + '\0' + "start" + '\0' + cfg + '\0') << "the copy runs without the daemon flag";
  EXPECT_NE(ReadFile(dir_.path() + "/" + cli::kDaemonLog).find("Morvane Server"), std::string::npos)
      << "the copy's output goes to its log";

  // A second server in the same folder would take over the PID file.
  Outcome second = Run({"start", cfg});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("Failed to start server: Morvane is already running with PID " + std::to_string(daemon)),
            std::string::npos)
      << second.output;
  // The refused start must leave the record alone, or "stop" could no longer find the first
  // server.
  EXPECT_EQ(ReadFile(PidFile()), std::to_string(daemon));

  // restart -d: the recorded server ends, a copy running "restart" serves.
  Outcome restarted = Run({"restart", "--daemon=true", cfg});
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  ASSERT_TRUE(std::regex_search(restarted.output, m, std::regex("Daemon process started with PID: (\\d+)")));
  const pid_t copy = std::stoi(m[1]);
  started_.push_back(copy);
  // Checked without polling: by the time "restart" returns, the old server must already have
  // ended.
  EXPECT_FALSE(Running(daemon));
  ASSERT_EQ(WaitForServer(daemon), copy);
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(copy) + "/cmdline"), Program() + '\0' + "restart" + '\0' + cfg + '\0');

  // restart in the foreground: this process becomes the server.
  pid_t foreground = Spawn({Program(), "restart", cfg}, dir_.path() + "/foreground.out");
  // The file must hold the spawned pid itself, which shows that no further process was put in
  // between.
  ASSERT_EQ(WaitForServer(copy), foreground) << ReadFile(dir_.path() + "/foreground.out");
  EXPECT_FALSE(Running(copy));

  Outcome stopped = Run({"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_EQ(stopped.output, "Server stopped successfully\n");
  int raw = 0;
  // Blocks until the server has ended, so the exit status and the missing PID file are checked
  // after its shutdown is complete.
  ASSERT_EQ(::waitpid(foreground, &raw, 0), foreground);
  children_.erase(std::find(children_.begin(), children_.end(), foreground));
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "a clean stop: " << raw;
  EXPECT_FALSE(fs::exists(PidFile()));

  Outcome again = Run({"stop"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output.rfind("Failed to get PID: failed to read PID file: ", 0), 0u) << again.output;
}

// Every PID file that does not name a running server of this program makes
// "stop" fail with status 1 and leaves the file and any process as they are.
TEST_F(ServerCommands, StopRefusesStalePidFiles) {
  // Gives a pid that was real but no longer exists: the process ends at once and is reaped here.
  pid_t gone = Spawn({"/bin/true"}, dir_.path() + "/true.out");
  ::waitpid(gone, nullptr, 0);
  children_.erase(std::find(children_.begin(), children_.end(), gone));
  pid_t sleeper = Spawn({"/bin/sleep", "60"}, dir_.path() + "/sleep.out");
  fs::path sleep_program;
  // Right after the fork, the exe link can still point at this test program, so the loop waits for
  // the exec. It also yields the resolved path that the error message quotes, which may differ
  // from /bin/sleep where /bin is a link.
  ASSERT_TRUE(WaitFor([&] {
    sleep_program = fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", ec_);
    return sleep_program.filename() == "sleep";
  }));

  // The first two are well-formed but name a dead process and a foreign one; the others must fail
  // while being read. A line end already spoils the number, and 99999999999 is beyond the
  // 2147483647 that a 32-bit pid can hold. To kill(), 0 and -1 would mean whole groups of
  // processes.
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {std::to_string(gone), "Failed to stop server: process not found: no process " + std::to_string(gone) + " is running"},
      {std::to_string(sleeper), "Failed to stop server: process " + std::to_string(sleeper) + " runs " +
                                    sleep_program.string() + ", not Morvane; the PID file is stale\n"},
      {std::to_string(sleeper) + "\n", "Failed to get PID: failed to parse PID file morvane.pid: "},
      {"0", "is not a process id"},
      {"-1", "is not a process id"},
      {"", "is not a process id"},
      {"99999999999", "is not a process id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // "stop" reads it.
    std::ofstream(PidFile(), std::ios::trunc) << c.content;
    Outcome stop = Run({"stop"});
    EXPECT_EQ(stop.status, 1);
    EXPECT_NE(stop.output.find(c.message), std::string::npos) << stop.output;
    EXPECT_EQ(ReadFile(PidFile()), c.content) << "the file stays";
    EXPECT_TRUE(Running(sleeper));
  }

  // restart drops a stale file and never ends the other program.
  std::ofstream(PidFile(), std::ios::trunc) << sleeper;
  pid_t server = Spawn({Program(), "restart", "-c=" + config_}, dir_.path() + "/restart.out");
  // The sleeper's pid is passed as the old one, because the file names it until the new server
  // writes its own.
  ASSERT_EQ(WaitForServer(sleeper), server) << ReadFile(dir_.path() + "/restart.out");
  EXPECT_TRUE(Running(sleeper));
  EXPECT_EQ(Run({"stop"}).status, 0);
}

// A start that cannot do its part ends with status 1 before it serves and says
// why: a configuration file that the version upgrade cannot rewrite (its
// temporary neighbour's name would be too long), a database that does not
// answer within mysql.wait_seconds (each wait logged; other commands do not
// wait).
TEST_F(ServerCommands, AStartThatCannotUpgradeOrReachItsDatabaseEnds) {
  std::string text = ReadFile(config_);
  // Puts an old version number at the head of the system section, which gives the upgrade
  // something to rewrite; 8 is the length of "system:\n".
  text.replace(text.find("system:\n"), 8, "system:\n  version: \"1.0\"\n");
  // 250 letters and ".yaml" make 255 bytes, the usual limit for a file name on Linux. This file
  // can be created, but a longer name beside it can't.
  const std::string unwritable = dir_.Write(std::string(250, 'c') + ".yaml", text);
  Outcome upgrade = Run({"start", "-c=" + unwritable});
  EXPECT_EQ(upgrade.status, 1) << upgrade.output;
  EXPECT_NE(upgrade.output.find("failed: File name too long"), std::string::npos) << upgrade.output;
  EXPECT_EQ(upgrade.output.find("Morvane Server"), std::string::npos) << "no banner: it never served";
  EXPECT_FALSE(fs::exists(PidFile()));

  // The new text brings its own line break and indentation, which adds wait_seconds to the mysql
  // section. A local port without a listener refuses at once, so the time measured below comes
  // from the program's own waiting.
  std::string away = std::regex_replace(ReadFile(config_), std::regex("path: [^\n]*"),
                                        "path: 127.0.0.1:" + std::to_string(FreePort()) + "\n  wait_seconds: 2");
  const std::string unreachable = dir_.Write("away.yaml", away);
  auto log_text = [&] {
    std::string logs;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "/log"))
      if (e.is_regular_file()) logs += ReadFile(e.path().string());
    return logs;
  };
  auto waits = [](const std::string& logs) {
    std::size_t n = 0;
    for (std::size_t at = logs.find("the database does not answer yet"); at != std::string::npos;
         at = logs.find("the database does not answer yet", at + 1))
      ++n;
    return n;
  };
  auto before = std::chrono::steady_clock::now();
  // Runs before the failing start because both log into the same folder: zero wait lines can only
  // be shown while no start has written any.
  Outcome version = Run({"version", "-c=" + unreachable});
  EXPECT_EQ(version.status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "a command that does not serve";
  EXPECT_EQ(waits(log_text()), 0u);
  before = std::chrono::steady_clock::now();
  Outcome start = Run({"start", "-c=" + unreachable});
  EXPECT_EQ(start.status, 1) << start.output;
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_GE(waits(log_text()), 1u) << log_text();
}

// The flag goes in the forms -d and --daemon, with or without "=value". Arguments that merely
// begin alike (-dx, --daemons) stay, and so does -c=-d, where -d is part of a value.
TEST(ServerCommandsUnit, DaemonFlagLeavesTheCopysArguments) {
  struct Case {
    std::vector<std::string> argv, copy;
  } cases[] = {
      {{"./morvane", "-d"}, {"./morvane"}},
      {{"morvane", "start", "--daemon", "-c", "x.yaml"}, {"morvane", "start", "-c", "x.yaml"}},
      {{"morvane", "restart", "--daemon=true", "-d=1", "-e=dev"}, {"morvane", "restart", "-e=dev"}},
      {{"morvane", "-dx", "--daemons", "-c=-d"}, {"morvane", "-dx", "--daemons", "-c=-d"}},
      {{"-d"}, {"-d"}},  // the program path itself is kept
  };
  for (const Case& c : cases) EXPECT_EQ(cli::WithoutDaemonFlag(c.argv), c.copy) << ::testing::PrintToString(c.argv);
}

TEST(ServerCommandsUnit, PidFileIsReplacedInOneStepWithItsMode) {
  ScratchDir dir;
  fs::path before = fs::current_path();
  // The PID file name is relative, hence the change of folder. Under the umask set next, a new
  // file would get at most 0600, so 0644 shows that the mode is set explicitly.
  fs::current_path(dir.path());
  ::umask(077);
  // An older file with mode 0600 is put in the way; writing into it in place would keep that mode.
  std::ofstream(cli::kPidFile) << "stale";
  ::chmod(cli::kPidFile, 0600);
  EXPECT_FALSE(cli::savePid());
  EXPECT_EQ(ReadFile(cli::kPidFile), std::to_string(::getpid()));
  EXPECT_EQ(fs::status(cli::kPidFile).permissions(), fs::perms(0644));
  cli::PidOrError read = cli::getPid();
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.pid, ::getpid());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{cli::kPidFile}) << "no temporary file stays";
  ::umask(022);
  // The working folder belongs to the whole process, so later tests would otherwise start in this
  // one's folder.
  fs::current_path(before);
}

}  // namespace
