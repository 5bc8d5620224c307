/*
 * Checks how an argument list turns into a chosen command with its flags, an exit status and
 * output text, and tests the console helpers as well. Recording actions are registered for the
 * commands, the command line runs in this process with string streams for its output, and a test
 * then reads from the one static recorder what the action was given. The recorder lives as long as
 * the process, so run counts are compared with the count before. The recorders have to be
 * registered before a run that expects one.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/console.hpp"
#include "global/startup.hpp"
#include "global/test_util.hpp"

using namespace morvane;
using namespace morvane::cli;

namespace {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult RunArgs(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  int status = RunCommandLine(argv, out, err);
  return {status, out.str(), err.str()};
}

// Records the command that ran and what it was given.
struct Recorder {
  CommandContext last;
  int runs = 0;
};
Recorder& Recorded() {
  static Recorder r;
  return r;
}

void RegisterRecorders() {
  // The first two tests both call this function; the flag lets only the first call register.
  static bool done = false;
  if (done) return;
  done = true;
  // The commands version and key get no recorder, so their rows below leave the command empty and
  // look at the output instead.
  for (const char* command : {"start", "stop", "restart", "install", "cache flush", "mcp", "reset_password", "make cmd", "mockUsers"}) {
    RegisterCommandAction(command, [](const CommandContext& ctx) {
      Recorded().last = ctx;
      ++Recorded().runs;
      return 0;
    });
  }
}

}  // namespace

// The whole road of an argument list: whether the first stage runs, whether
// test mode is on, which command the command line chooses and the status.
TEST(CommandLine, ArgumentListsEndToEnd) {
  RegisterRecorders();
  struct Case {
    std::vector<std::string> args;  // after the program path
    // Help flags and unknown flags keep the stage from running, wrong argument counts do not: -v
    // gives false, while a bare install gives true and still fails with status 1. The stop command
    // skips the stage too.
    bool stage_runs;
    // Only the x.test.v row turns it on; --env=testing does not.
    bool test_mode;
    std::string command;  // "" when no action runs
    int status;
    std::string shows;  // text in the output, when given
  } cases[] = {
      {{}, true, false, "start", 0, ""},
      {{"-d"}, true, false, "start", 0, ""},
      {{"-c", "x.yaml"}, true, false, "start", 0, ""},
      {{"-c=x.yaml", "--env=testing"}, true, false, "start", 0, ""},
      {{"start", "-d", "-c", "x.yaml"}, true, false, "start", 0, ""},
      {{"-h"}, false, false, "", 0, "A powerful project management software"},
      {{"--help"}, false, false, "", 0, "Subcommands:"},
      {{"-c", "x.yaml", "-h"}, false, false, "", 0, "Start Morvane server"},
      {{"-v"}, false, false, "", 1, "unknown shorthand flag: 'v' in -v"},
      {{"version", "--version"}, false, false, "", 1, "unknown flag: --version"},
      {{"version"}, true, false, "", 0, "Morvane version 4.0.17"},
      {{"v", "a", "b"}, true, false, "", 0, "Morvane version 4.0.17"},
      {{"x.test.v"}, true, true, "", 1, "unknown command \"x.test.v\" for \"Morvane\""},
      {{"nosuch"}, true, false, "", 1, "unknown command \"nosuch\" for \"Morvane\""},
      {{"start", "now"}, true, false, "", 1, "unknown command \"now\" for \"Morvane start\""},
      {{"stop"}, false, false, "stop", 0, ""},
      {{"restart", "-d"}, true, false, "restart", 0, ""},
      {{"key"}, true, false, "", 0, "App Key:"},
      {{"install"}, true, false, "", 1, "accepts 1 arg(s), received 0"},
      {{"install", "zh_cn", "-y"}, true, false, "install", 0, ""},
      {{"reset_password", "admin"}, true, false, "", 1, "accepts 2 arg(s), received 1"},
      {{"reset_password", "admin", "pw"}, true, false, "reset_password", 0, ""},
      {{"mcp", "a", "b"}, true, false, "", 1, "accepts between 0 and 1 arg(s), received 2"},
      {{"mcp"}, true, false, "mcp", 0, ""},
      {{"cache"}, true, false, "", 0, "flush"},
      {{"make"}, true, false, "", 0, "migration"},
      {{"cache", "flush", "a", "b", "c"}, true, false, "cache flush", 0, ""},
      {{"make", "cmd"}, true, false, "", 1, "accepts 1 arg(s), received 0"},
      {{"make", "cmd", "Demo"}, true, false, "make cmd", 0, ""},
      {{"mockUsers", "5", "-c", "x.yaml"}, true, false, "mockUsers", 0, ""},
      {{"help"}, true, false, "", 0, "Subcommands:"},
      {{"help", "install"}, true, false, "", 0, "Install DB & Basic necessary data"},
      {{"completion", "bash"}, true, false, "", 0, "complete -F _morvane morvane"},
      {{"completion"}, true, false, "", 0, "zsh"},
  };
  // Test mode by the argument rule alone.
  morvane::testing_util::ScopedEnv no_switch(kTestModeVariable, std::nullopt);
  for (const Case& c : cases) {
    std::vector<std::string> argv{"morvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    EXPECT_EQ(!SkipsFirstStage(argv), c.stage_runs);
    EXPECT_EQ(IsTestMode(argv), c.test_mode);
    // The count goes on from row to row and from test to test, so only the difference tells
    // whether this row ran an action.
    int before = Recorded().runs;
    RunResult run = RunArgs(argv);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.command.empty()) {
      EXPECT_EQ(Recorded().runs, before) << "no action ran";
    } else {
      EXPECT_EQ(Recorded().runs, before + 1);
      EXPECT_EQ(Recorded().last.command, c.command);
    }
    // A row without a text passes here, as an empty string is found at position 0.
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
    if (c.status == 1 && run.out.find("not available") == std::string::npos) {
      EXPECT_NE(run.out.find("Failed to run app with [" + ::testing::PrintToString(argv).substr(0, 0)), std::string::npos);
      EXPECT_NE(run.err.find("Error: "), std::string::npos) << "the parser reports on standard error first";
    }
  }
}

TEST(CommandLine, ActionsGetTheirArgumentsAndFlags) {
  RegisterRecorders();
  // The flags stand before and after the command word, with a value as the next argument or after
  // an equals sign. As -d takes no value, install is still read as the command and en is its one
  // argument.
  RunResult run = RunArgs({"morvane", "-d", "install", "en", "--yes", "-e", "testing", "-c=a.yaml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Refers to the recorder itself, so the runs further down change what it shows.
  const CommandContext& ctx = Recorded().last;
  EXPECT_EQ(ctx.command, "install");
  EXPECT_EQ(ctx.args, (std::vector<std::string>{"en"}));
  EXPECT_TRUE(ctx.daemon);
  EXPECT_TRUE(ctx.yes);
  EXPECT_EQ(ctx.env, "testing");

  // The daemon flag with an explicit value.
  for (auto [flag, daemon] : {std::pair{"--daemon=true", true}, {"--daemon=false", false}, {"-d", true}}) {
    run = RunArgs({"morvane", "start", flag});
    ASSERT_EQ(run.status, 0) << flag << run.out << run.err;
    EXPECT_EQ(Recorded().last.daemon, daemon) << flag;
  }

  // Equality and not a search: the coloured message is all that standard output holds, and it
  // repeats the program path as given.
  run = RunArgs({"/srv/morvane", "mcp", "x", "y"});
  EXPECT_EQ(run.out, Colored("Failed to run app with [/srv/morvane mcp x y]: accepts between 0 and 1 arg(s), received 2", "red"));
}

// A command of a file of its own joins the root after the built-in ones, with
// its argument rule and help, and takes no name the root has.
TEST(CommandLine, AddedCommandsRunUnderTheirRule) {
  // Static, so the action can use it without a capture and it still exists after this test has
  // returned.
  static std::vector<std::string> seen;
  // The third field is the exact number of arguments, as the message for a and b below shows, and
  // the action's 3 comes back as the exit status.
  ASSERT_TRUE(AddCommand({"backup_database", "Backs the database up", 1, [](const CommandContext& ctx) {
                            seen = ctx.args;
                            return 3;
                          }}));
  RunResult run = RunArgs({"morvane", "backup_database", "nightly"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_EQ(seen, (std::vector<std::string>{"nightly"}));
  run = RunArgs({"morvane", "backup_database", "a", "b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("accepts 1 arg(s), received 2"), std::string::npos) << run.out;
  run = RunArgs({"morvane", "help"});
  EXPECT_NE(run.out.find("Backs the database up"), std::string::npos) << run.out;
  EXPECT_EQ(LookupCommand({"backup_database", "x"}).command, "backup_database");

  // Three kinds of taken name are refused: a built-in command, an alias and a command added
  // earlier.
  EXPECT_FALSE(AddCommand({"start", "again", 0, [](const CommandContext&) { return 0; }}));
  EXPECT_FALSE(AddCommand({"v", "the alias of version", 0, [](const CommandContext&) { return 0; }}));
  EXPECT_FALSE(AddCommand({"backup_database", "twice", 0, [](const CommandContext&) { return 0; }}));
}

// A list with no command word gets start in front and keeps its order. A help flag in first place
// leaves the list as it is, yet in second place it does not: -d -h becomes start -d -h. An unknown
// word counts as a command word, so nosuch stays alone.
TEST(CommandLine, DefaultCommandRule) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> result;
  } cases[] = {
      {{}, {"start"}},
      {{"-d"}, {"start", "-d"}},
      {{"-c", "stop"}, {"start", "-c", "stop"}},  // "stop" is the value of -c
      {{"-e", "x", "-d"}, {"start", "-e", "x", "-d"}},
      {{"-h"}, {"-h"}},
      {{"--help", "-d"}, {"--help", "-d"}},
      {{"-d", "-h"}, {"start", "-d", "-h"}},
      {{"stop"}, {"stop"}},
      {{"nosuch"}, {"nosuch"}},
      {{"-d", "version"}, {"-d", "version"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RegisterDefaultCmd(c.args), c.result) << ::testing::PrintToString(c.args);
  EXPECT_EQ(LookupCommand({"cache", "flush", "x"}).command, "cache flush");
  EXPECT_EQ(LookupCommand({"-c", "x", "v"}).command, "version");
  // The flag -d takes no value, so nosuch is looked up as a command.
  EXPECT_FALSE(LookupCommand({"-d", "nosuch"}).found);
}

TEST(Console, HelpersOfTheCommands) {
  EXPECT_EQ(Colored("ok", "green"), "\x1b[32mok\x1b[0m\n");
  EXPECT_EQ(Colored("bad", "red"), "\x1b[31mbad\x1b[0m\n");
  EXPECT_EQ(Colored("hm", "yellow"), "\x1b[33mhm\x1b[0m\n");

  // Each pair is checked in both directions. The rows include irregular words, a word with one
  // form for both, and a capital letter that has to survive, as in Person and People.
  struct {
    const char* singular;
    const char* plural;
  } words[] = {{"user", "users"},       {"issue", "issues"},   {"category", "categories"}, {"status", "statuses"},
               {"box", "boxes"},        {"person", "people"},  {"child", "children"},      {"knife", "knives"},
               {"information", "information"}, {"matrix", "matrices"}, {"ProjectRole", "ProjectRoles"},
               {"query", "queries"},    {"analysis", "analyses"}, {"Person", "People"}};
  for (const auto& w : words) {
    EXPECT_EQ(Plural(w.singular), w.plural) << w.singular;
    EXPECT_EQ(Singular(w.plural), w.singular) << w.plural;
  }

  // Only the last extension goes, and a dot counts only after the last slash or backslash:
  // a/b.c/file stays whole because its dot belongs to a folder. The name .env leaves an empty
  // stem.
  struct {
    const char* name;
    const char* stem;
  } names[] = {{"config.yaml", "config"}, {"a/b.c/file", "a/b.c/file"}, {"C:\\x.d\\file", "C:\\x.d\\file"},
               {"dir/archive.tar.gz", "dir/archive.tar"}, {"plain", "plain"}, {".env", ""}};
  for (const auto& n : names) EXPECT_EQ(FileNameWithoutExtension(n.name), n.stem) << n.name;

  EXPECT_TRUE(Exists(std::filesystem::temp_directory_path().string()));
  EXPECT_FALSE(Exists("/nonexistent/morvane/file"));
}

TEST(ConsoleDeathTest, ExitEndsWithStatusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The call runs in a child process, which may end without ending the tests; the empty pattern
  // accepts any error output.
  EXPECT_EXIT(Exit("fatal"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ExitIf(std::string("failed")), ::testing::ExitedWithCode(1), "");
  // Runs in the test process itself: an exit here would end the whole test program, so getting
  // past it shows that no value means no exit.
  ExitIf(std::nullopt);
}
