// The side of a service's own process: telling that a manager started it,
// taking its requests from signals and reporting over NOTIFY_SOCKET. Then the
// child-process runner that the systemd back end and the installer use.
#include "platform/service_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "global/test_util.hpp"
#include "platform/run_program.hpp"
#include "support/programs.hpp"

namespace morvane::platform_test {
namespace {

using morvane::testing_util::ScopedEnv;
using morvane::testing_util::ScratchDir;

TEST(ServiceMode, IsToldFromTheEnvironment) {
  struct Case {
    // An unset variable and an empty one are different inputs: no service name means an ordinary
    // run, while an empty name is an error.
    std::optional<std::string> service, socket;
    bool is_service, error;
  };
  // A socket address must start with a slash or with @, and it must fit into a Unix socket
  // address: 200 characters are more than the 108 bytes Linux has for the path. A bad socket also
  // turns is_service off, even when the name is good.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},     {"Morvane", std::nullopt, true, false},
      {"Morvane", "/run/notify", true, false},        {"Morvane", "@abstract", true, false},
      {"", std::nullopt, false, true},                {"Morvane", "relative/path", false, true},
      {"Morvane", std::string(200, '/'), false, true},
  };
  for (const Case& c : cases) {
    ScopedEnv service(platform::kServiceNameVariable, c.service);
    ScopedEnv socket("NOTIFY_SOCKET", c.socket);
    platform::ServiceModeCheck check = platform::DetectServiceMode();
    EXPECT_EQ(check.is_service, c.is_service) << c.service.value_or("(unset)") << " " << c.socket.value_or("(unset)");
    EXPECT_EQ(check.error.has_value(), c.error) << c.service.value_or("(unset)") << " " << c.socket.value_or("(unset)");
    if (c.is_service) {
      EXPECT_EQ(check.name, "Morvane");
    }
  }
}

TEST(ServiceMode, SignalsAreRequestsAndStatesGoToTheNotifySocket) {
  ScratchDir dir;
  const std::string path = dir.path() + "/notify";
  // The listener is bound before the channel opens, so that there is a socket at the path when the
  // first report is sent.
  test::DatagramListener notify(path);
  ASSERT_TRUE(notify.ok());
  auto receive = [&notify] { return notify.Receive(std::chrono::seconds(5)); };

  ScopedEnv socket("NOTIFY_SOCKET", path);
  std::string error;
  std::unique_ptr<platform::ServiceChannel> channel = platform::OpenNotifyChannel(error);
  ASSERT_NE(channel, nullptr) << error;
  channel->Report(platform::ServiceState::kStartPending, {});
  EXPECT_EQ(receive(), "STATUS=start pending\n");
  // The accepted controls leave no trace in the datagram; READY=1 goes out with the running state
  // and is absent from the start pending report above.
  channel->Report(platform::ServiceState::kRunning, {platform::ServiceControl::kStop});
  EXPECT_EQ(receive(), "READY=1\nSTATUS=running\n");

  const std::pair<int, platform::ServiceControl> signals[] = {{SIGHUP, platform::ServiceControl::kPause},
                                                              {SIGUSR1, platform::ServiceControl::kInterrogate},
                                                              {SIGINT, platform::ServiceControl::kShutdown},
                                                              {SIGTERM, platform::ServiceControl::kStop}};
  for (const auto& [sig, control] : signals) {
    // The process signals itself, so the channel must be open by now: the default action of all
    // four signals would end the test binary. Taking one request before sending the next signal
    // keeps the order certain.
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    EXPECT_EQ(channel->Next(), control) << platform::ServiceControlName(control);
  }
  channel->Report(platform::ServiceState::kStopped, {});
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=stopped\n");
  // The test binary's own signals are put back.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) ::signal(sig, SIG_DFL);
}

TEST(RunProgram, ArgumentsInputOutputFolderAndEnvironment) {
  ScratchDir dir;
  platform::RunOptions options;
  options.input = "line one\nline two\n";
  options.working_directory = dir.path();
  options.environment = {{"MORVANE_RUN_TEST", "a value; $(not run)"}};
  // The script shows one option per piece of output: wc counts the 2 lines of input, pwd prints
  // the folder, and printf prints the variable, whose $(...) would be replaced if a shell ever
  // expanded it. The exit code 4 must come back as the status and in the error text.
  platform::RunResult r = platform::RunProgram(
      {"/bin/sh", "-c", "wc -l; pwd; printf '%s' \"$MORVANE_RUN_TEST\"; echo oops >&2; exit 4"}, options);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.error, "exit status 4");
  EXPECT_EQ(r.out, "2\n" + dir.path() + "\na value; $(not run)");
  EXPECT_EQ(r.err, "oops\n");

  // Arguments reach the program as they are, without a shell.
  r = platform::RunProgram({"printf", "%s|", "a b", "'quoted'", "$HOME"});
  EXPECT_TRUE(r.ok()) << r.error;
  // printf repeats its format for each argument, so the bars show where one argument ends and the
  // next begins.
  EXPECT_EQ(r.out, "a b|'quoted'|$HOME|");

  // A large output and a large input do not block each other.
  options = {};
  // One MiB is far more than a pipe holds. If all input were written before any output was read,
  // cat would block on its full output, stop reading, and both sides would wait forever.
  options.input = std::string(1 << 20, 'x');
  r = platform::RunProgram({"cat"}, options);
  EXPECT_EQ(r.out.size(), std::size_t{1} << 20);

  r = platform::RunProgram({dir.path() + "/no-such-program"});
  // The status -1 stands for a program that did not start, which no exit status can be mistaken
  // for.
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace morvane::platform_test
