// The code generators: the names they derive, the files they write and
// refuse to write, and that what they write compiles against the headers.
#include "cli/make_commands.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using cli::ModelNames;

// Removes the colour codes, each an escape, a bracket, digits or semicolons and then m, so the
// expected texts below can be plain.
std::string Plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A working folder of its own, removed afterwards.
class MakeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run side by side out of each other's
    // folder.
    root_ = fs::temp_directory_path() / ("morvane-make-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process number can come round again, so a folder left by an earlier run is cleared first.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // With an error code the removal reports a failure there and does not throw, so a failed
    // clean-up does not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  struct Run {
    int status;
    std::string out;
  };
  Run MakeCmd(const std::string& name) {
    std::ostringstream out;
    // The last argument is the folder the generator works in, while its messages name paths
    // relative to it.
    int status = cli::runMakeCMD({name}, out, root_.string());
    return {status, Plain(out.str())};
  }
  Run MakeMigration(const std::string& name) {
    std::ostringstream out;
    int status = cli::runMakeMigration({name}, out, root_.string());
    return {status, Plain(out.str())};
  }

  fs::path root_;
};

// A row holds the type name, its plural, the table, the variable, its plural and the package name.
// The arguments user and users give the same row. In a longer name only the last word changes its
// number, so add_users_table keeps its users, and a run of capitals is one word: HTTPServer gives
// http_server. An argument with no letter or digit gives empty names.
TEST(MakeNames, DerivedFromTheArgument) {
  struct Case {
    std::string argument;
    ModelNames names;
  } cases[] = {
      {"user", {"User", "Users", "users", "user", "users", "user"}},
      {"users", {"User", "Users", "users", "user", "users", "user"}},
      {"buckup_database", {"BuckupDatabase", "BuckupDatabases", "buckup_databases", "buckupDatabase",
                           "buckupDatabases", "buckup_database"}},
      {"add_users_table", {"AddUsersTable", "AddUsersTables", "add_users_tables", "addUsersTable", "addUsersTables",
                           "add_users_table"}},
      {"HTTPServer", {"HTTPServer", "HTTPServers", "http_servers", "httpServer", "httpServers", "http_server"}},
      {"report-category", {"ReportCategory", "ReportCategories", "report_categories", "reportCategory",
                           "reportCategories", "report_category"}},
      // Separators of paths are no part of a name: the file stays in its folder.
      {"../../etc/passwd", {"EtcPasswd", "EtcPasswds", "etc_passwds", "etcPasswd", "etcPasswds", "etc_passwd"}},
      {"--", {}},
  };
  for (const Case& c : cases) {
    ModelNames n = cli::makeModelFromString(c.argument);
    EXPECT_EQ(n.StructName, c.names.StructName) << c.argument;
    EXPECT_EQ(n.StructNamePlural, c.names.StructNamePlural) << c.argument;
    EXPECT_EQ(n.TableName, c.names.TableName) << c.argument;
    EXPECT_EQ(n.VariableName, c.names.VariableName) << c.argument;
    EXPECT_EQ(n.VariableNamePlural, c.names.VariableNamePlural) << c.argument;
    EXPECT_EQ(n.PackageName, c.names.PackageName) << c.argument;
  }
}

TEST_F(MakeCommands, CmdWritesOnceAndNeverOverwrites) {
  fs::create_directories(root_ / "cmd");
  // The plural argument leads to cmd/user.cpp, so the later call with user meets the same file.
  Run first = MakeCmd("users");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out,
            "[cmd/user.cpp] created.\n"
            "command name:user\n"
            "command variable name: cmd.CmdUser\n"
            "please edit issue's app.Commands slice to register command\n");
  const std::string written = Read(root_ / "cmd/user.cpp");
  EXPECT_NE(written.find("const cli::Command CmdUser{\"user\", \"HERE PUTS THE COMMAND DESCRIPTION\", 1, runUser};"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("{{"), std::string::npos) << "every placeholder filled";

  // The added line makes the file differ from a fresh stub, so a rewrite would show in the
  // comparison below.
  std::ofstream(root_ / "cmd/user.cpp", std::ios::app) << "// edited\n";
  const std::string edited = Read(root_ / "cmd/user.cpp");
  Run again = MakeCmd("user");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "cmd/user.cpp already exists!\n");
  EXPECT_EQ(Read(root_ / "cmd/user.cpp"), edited);

  // Two dashes leave no name to derive, and so no file name either.
  Run nameless = MakeCmd("--");
  EXPECT_EQ(nameless.status, 1);
  EXPECT_NE(nameless.out.find("holds no letter or digit"), std::string::npos) << nameless.out;
}

TEST_F(MakeCommands, MissingFoldersAreNotMade) {
  Run cmd = MakeCmd("user");
  EXPECT_EQ(cmd.status, 1);
  EXPECT_NE(cmd.out.find("cmd/user.cpp: No such file or directory"), std::string::npos) << cmd.out;
  EXPECT_EQ(cmd.out.find("created"), std::string::npos) << cmd.out;

  // Only the parent of the migrations folder exists here, and the failed call must not add the
  // missing level.
  fs::create_directories(root_ / "database");
  Run migration = MakeMigration("add_users_table");
  EXPECT_EQ(migration.status, 1);
  EXPECT_NE(migration.out.find("No such file or directory"), std::string::npos) << migration.out;
  EXPECT_TRUE(fs::is_empty(root_ / "database"));
  EXPECT_FALSE(fs::exists(root_ / "cmd"));
}

// What the generators write compiles with the flags of the command-line
// library (syntax and types only, which is what a stub can get wrong).
TEST_F(MakeCommands, WrittenSourcesCompileAgainstTheHeaders) {
  fs::create_directories(root_ / "cmd");
  fs::create_directories(root_ / "database/migrations");
  ASSERT_EQ(MakeCmd("buckup_database").status, 0);
  Run migration = MakeMigration("add_users_table");
  ASSERT_EQ(migration.status, 0) << migration.out;
  // The comma in the expected message is the full-width one and has to match byte for byte.
  EXPECT_NE(migration.out.find("Migration file created，after modify it, use `migrate up` to migrate database.\n"),
            std::string::npos)
      << migration.out;

  std::vector<fs::path> migrations(fs::directory_iterator(root_ / "database/migrations"), fs::directory_iterator());
  // Fatal on failure, as the lines below read the first entry.
  ASSERT_EQ(migrations.size(), 1u);
  const std::string file = migrations[0].filename().string();
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d{4}_\d{2}_\d{2}_\d{6}_add_users_table\.cpp)"))) << file;
  const std::string text = Read(migrations[0]);
  // Cuts the four characters of .cpp, so the quoted stem of the file name has to stand in the
  // source.
  EXPECT_NE(text.find("\"" + file.substr(0, file.size() - 4) + "\""), std::string::npos) << "registered by its name";
  EXPECT_NE(migration.out.find("[database/migrations/" + file + "] created.\n"), std::string::npos) << migration.out;

  // The flags file is written by the build (tests/cli/deps.cmake) next to the test binaries.
  const fs::path flags_file = fs::read_symlink("/proc/self/exe").parent_path() / "cli_syntax_check.txt";
  std::ifstream flags(flags_file);
  ASSERT_TRUE(flags) << flags_file;
  std::string compiler, line, command;
  // The first line is the compiler and each further line one flag, quoted by itself so that a flag
  // with spaces stays one word. With -fsyntax-only no object file is written.
  std::getline(flags, compiler);
  command = "'" + compiler + "' -fsyntax-only";
  while (std::getline(flags, line))
    if (!line.empty()) command += " '" + line + "'";
  for (const fs::path& source : {root_ / "cmd/buckup_database.cpp", migrations[0]}) {
    const std::string log = (root_ / "compile.txt").string();
    // The shell sends both streams of the compiler to the log and starts the log afresh for each
    // source, so a failure shows the messages of its own file.
    const int raw = std::system((command + " '" + source.string() + "' >'" + log + "' 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << source << "\n" << Read(log);
  }
}

}  // namespace
}  // namespace morvane::test
