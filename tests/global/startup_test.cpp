/*
 * Checks how the command line steers the first start-up stage: whether it is skipped, whether test
 * or command line mode applies, and how a bad configuration ends the process. The mode functions
 * are pure lookups over the arguments plus one environment variable, so a table covers them.
 * RunFirstStage changes globals or exits, so it is tried with skipping arguments and otherwise
 * inside death tests.
 */
#include "global/startup.hpp"

#include <gtest/gtest.h>

#include "global/config.hpp"
#include "global/worker_pool.hpp"
#include "test_util.hpp"

using namespace morvane;
using morvane::testing_util::ScopedEnv;
using morvane::testing_util::ScratchDir;

// "stop" counts only as the first argument, so "-d stop" does not skip. ".test.v" must appear, dot
// included, in an argument after the program name, while "cli" is looked for in the whole program
// path, so the folder clients matches.
TEST(Startup, ModesAndTheSkipRule) {
  struct Case {
    std::vector<std::string> args;
    bool skipped;
    bool test_mode;
    bool cli_mode;
  } cases[] = {
      {{"morvane"}, false, false, false},
      {{"morvane", "-v"}, true, false, false},
      {{"morvane", "start", "--help"}, true, false, false},
      {{"morvane", "-c", "-h"}, true, false, false},  // "-h" as the value of another option
      {{"morvane", "--version"}, true, false, false},
      {{"morvane", "stop"}, true, false, false},
      {{"morvane", "-d", "stop"}, false, false, false},
      {{"morvane", "version"}, false, false, false},
      {{"morvane", "help"}, false, false, false},
      {{"morvane", "-help"}, false, false, false},
      {{"./morvane.test.v"}, false, false, false},
      {{"morvane", "x.test.v2"}, false, true, false},
      {{"morvane", "start", "test.v"}, false, false, false},
      {{"/opt/clients/morvane", "start"}, false, false, true},
      {{"morvane-cli"}, false, false, true},
      {{}, false, false, false},
  };
  // Unset for the table, so that a value from the caller's environment cannot turn every row into
  // test mode.
  ScopedEnv no_switch(kTestModeVariable, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(SkipsFirstStage(c.args), c.skipped);
    EXPECT_EQ(IsTestMode(c.args), c.test_mode);
    EXPECT_EQ(IsCliMode(c.args), c.cli_mode);
  }
  ScopedEnv on(kTestModeVariable, "1");
  EXPECT_TRUE(IsTestMode({"morvane", "start"})) << "our own switch";
}

TEST(Startup, SkippedStageCreatesNothing) {
  ScopedEnv debug("Morvane-Debug", std::nullopt);
  Server saved = GlobalConfig;
  // A marker value: a stage that loaded a configuration would be expected to replace it, and one
  // that tried the nonexistent file would end the process.
  GlobalConfig.System.Port = 4242;
  EXPECT_FALSE(RunFirstStage({"morvane", "stop", "-c=/nonexistent/config.yaml"}));
  EXPECT_FALSE(RunFirstStage({"morvane", "install", "-h"}));
  EXPECT_EQ(GlobalConfig.System.Port, 4242);
  EXPECT_FALSE(ActivityPool);
  GlobalConfig = saved;
}

TEST(StartupDeathTest, ConfigurationFailuresEndTheStage) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  ScratchDir dir;
  EXPECT_EXIT(RunFirstStage({"morvane", "version", "-c=" + dir.path() + "/none.yaml"}), ::testing::ExitedWithCode(1),
              "reading the config file");
  // The file exists but is empty, so the status 2 comes from its extension; the unreadable file
  // above gives 1.
  std::string unknown = dir.Write("config.conf", "");
  EXPECT_EXIT(RunFirstStage({"morvane", "-c", unknown}), ::testing::ExitedWithCode(2), "Unsupported Config Type \"conf\"");
}
