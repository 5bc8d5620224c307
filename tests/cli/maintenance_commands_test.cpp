// The maintenance commands, run as the real program over a seeded database and
// the test Redis, and through their functions where a case needs a fault.
#include "cli/maintenance_commands.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include "global/config.hpp"
#include "global/redis.hpp"
#include "initialize/install_fixture.hpp"
#include "service/account/password.hpp"
#include "utils/digest.hpp"

namespace morvane::test {
namespace {

struct Outcome {
  // Stays -1 when the pipe cannot be opened or the shell does not exit normally.
  int status = -1;
  std::string out;  // standard output, without colours
  std::string err;
};

// The server program, built next to the tests: <build>/src/morvane.
std::filesystem::path Program() {
  // From a test binary in build/tests the two parent steps give build, and so build/src/morvane,
  // whatever the working directory is.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "morvane";
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A seeded installation with a configuration file for the program: the
// database of the fixture and a Redis database of its own as the read cache.
class MaintenanceCommands : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    // A fatal failure in the function just called returns from that function only, so it has to be
    // asked for here.
    if (HasFatalFailure()) return;
    Fresh("en");
    if (HasFatalFailure()) return;
    // The program is configured with cache_; other_ is a second database that a flush has to leave
    // alone.
    ASSERT_TRUE(cache_.Acquire());
    ASSERT_TRUE(other_.Acquire());
    config_ = (work_ / "config.yaml").string();
    // Both keys are random for each test. The app_log section comes last and the text ends in a
    // line break, so a test can add a setting to that section by appending an indented line. The
    // temporary stream closes the file at the end of the statement, before a program reads it.
    std::ofstream(config_) << "system:\n  env: dev\n  enable_cache: true\n  encrypt_key: \"" << utils::RandomHex(16)
                           << "\"\nmysql:\n  path: " << tdb_.path() << "\n  dbname: " << tdb_.name()
                           << "\n  username: " << tdb_.address().user << "\n  password: \"" << tdb_.address().password
                           << "\"\n  config: charset=utf8mb4&parseTime=True&loc=Local\nredis:\n  addr: " << cache_.addr()
                           << "\n  db: " << cache_.db() << "\njwt:\n  signing_key: \"" << utils::RandomHex(32)
                           << "\"\nworker:\n  activity: 1\n  notify: 1\n  rule: 1\n  webhook: 1\napp_log:\n  level: info\n  director: " << (work_ / "log").string() << "\n";
  }

  // Runs the program with `input` as its standard input.
  Outcome Morvane(const std::vector<std::string>& args, const std::string& input = {}) {
    std::string command = "cd ";
    command += Quoted(work_.string());
    command += " && ";
    command += Quoted(Program().string());
    command += " -c ";
    command += Quoted(config_);
    for (const auto& a : args) {
      command += ' ';
      command += Quoted(a);
    }
    const std::string err_file = (work_ / "stderr.txt").string();
    const std::string in_file = (work_ / "stdin.txt").string();
    // A file rather than a second pipe, as popen is used here for reading only; the program meets
    // the end of its input after these bytes, or at once when there are none.
    std::ofstream(in_file, std::ios::binary | std::ios::trunc) << input;
    command += " <";
    command += Quoted(in_file);
    // Errors go to a file so that the pipe carries standard output alone, which the mcp checks
    // depend on.
    command += " 2>";
    command += Quoted(err_file);
    Outcome o;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return o;
    std::array<char, 512> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) o.out.append(buffer.data(), n);
    // Closed only after the loop has met the end of the output. The call waits for the shell, so
    // the error file read below is complete.
    int raw = ::pclose(pipe);
    // The raw value is a wait status and not the exit code, which has to be unpacked from it.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = Plain(o.out);
    o.err = Plain(ReadFile(err_file));
    return o;
  }

  std::string StoredHash(const std::string& user) {
    return Q("SELECT `password` FROM `user` WHERE `username` = '" + user + "'");
  }

  TestRedis cache_, other_;
  std::string config_;
};

TEST_F(MaintenanceCommands, VersionKeyAndMcpAnswerAsTheProgram) {
  Outcome o = Morvane({"version"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Default will run \"version\" command, you can use \"-h\" flag to see all subcommands\n"
                       "Morvane version 4.0.17\n"),
            std::string::npos)
      << o.out;
  o = Morvane({"v", "x"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.find("Default will run"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Morvane version 4.0.17\n"), std::string::npos) << o.out;

  std::set<std::string> keys;
  const std::regex shape("---\nApp Key:\n([A-Z]{32})\n---\nAPP_KEY like laravel, but not working for now\n$");
  for (int i = 0; i < 2; ++i) {
    o = Morvane({"key"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, shape)) << o.out;
    // Copies the key out of the match, which points into o.out, before the next run replaces that
    // text.
    keys.insert(m[1]);
  }
  EXPECT_EQ(keys.size(), 2u) << "a new key on each run";

  // "mcp" serves its standard input until it ends and answers on standard
  // output, which holds nothing but its frames from the first line on: the
  // start-up lines and the log's console copy go to standard error.
  std::ofstream(config_, std::ios::app) << "  log_in_console: true\n";
  // Two requests, one on each line, to which exactly two frames have to come back.
  const std::string initialize = R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})"
                                 "\n"
                                 R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{}})"
                                 "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"mcp"}, {"mcp", "start"}}) {
    o = Morvane(args, initialize);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(R"("id":7)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("MorvaneMcpServer"), std::string::npos) << o.out;
    std::istringstream frames(o.out);
    int n = 0;
    // A stray log line would show twice: it does not parse as a frame and it raises the count.
    for (std::string line; std::getline(frames, line); ++n) {
      boost::system::error_code ec;
      boost::json::value frame = boost::json::parse(line, ec);
      EXPECT_TRUE(!ec && frame.is_object() && frame.as_object().contains("jsonrpc")) << "not a frame: " << line;
    }
    EXPECT_EQ(n, 2) << o.out;
    EXPECT_NE(o.err.find("Starting STDIO server"), std::string::npos) << "the log's console copy: " << o.err;
  }
  o = Morvane({"mcp", "stop"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "") << "standard output is the protocol's";
  EXPECT_NE(o.err.find("The action is not supported\n"), std::string::npos) << o.err;
}

TEST_F(MaintenanceCommands, ResetPasswordSetsAHashThatSignsInAndNeverShowsThePassword) {
  const std::string before = StoredHash("administrator");
  // Shows first that the seeded password matches, so that the mismatch after the reset means a
  // change.
  ASSERT_TRUE(service::CheckPassword(utils::MD5V("barnlike"), before).match);
  // Gives the account a session to lose. The later query then expects /1: an empty jwt before the
  // slash and a 1 for a logout_at above zero.
  ASSERT_EQ(tdb_.Execute("UPDATE `user` SET `jwt` = 'signed-in' WHERE `username` = 'administrator'"), "");

  const std::string secret = "Fresh-Secret-81";
  Outcome o = Morvane({"reset_password", "administrator", secret});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("Resetting the password for the user: administrator\nThe password reset successfully\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find(secret), std::string::npos);
  EXPECT_EQ(o.err.find(secret), std::string::npos);
  // The log folder is searched as well, since a password written there would outlast the run.
  for (const auto& e : std::filesystem::recursive_directory_iterator(work_ / "log")) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(ReadFile(e.path().string()).find(secret), std::string::npos) << e.path();
  }
  // Signing in sends the MD5 digest of the typed password.
  const std::string after = StoredHash("administrator");
  EXPECT_TRUE(service::CheckPassword(utils::MD5V(secret), after).match);
  EXPECT_FALSE(service::CheckPassword(utils::MD5V("barnlike"), after).match);
  // The reset ends the user's sessions, on every server.
  EXPECT_EQ(Q("SELECT CONCAT(`jwt`, '/', `logout_at` > 0) FROM `user` WHERE `username` = 'administrator'"), "/1");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM `middle_change_notice` WHERE `topic` = 'user'"), "1");

  o = Morvane({"reset_password", "nobody", secret});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Resetting the password for the user: nobody\nThe username does not exist\n"), std::string::npos)
      << o.out;
  EXPECT_EQ(StoredHash("administrator"), after) << "nothing changed";
}

TEST_F(MaintenanceCommands, CacheFlushEmptiesTheReadCacheDatabaseOnly) {
  cache_.Command("SET", "main_setting/gets", "x");
  other_.Command("SET", "kept", "1");
  Outcome o = Morvane({"cache", "flush"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("flushed"), std::string::npos) << o.out;
  // DBSIZE counts every key of the selected database, so 0 means that it was emptied whole and not
  // just of the key set above.
  EXPECT_EQ(cache_.Command("DBSIZE"), "0");
  EXPECT_EQ(other_.Command("GET", "kept"), "1") << "another database of the server stays";

  // Through the function: the cache off leaves Redis alone and says nothing; an
  // unreachable Redis is a failure.
  const Server saved = GlobalConfig;
  cache_.Command("SET", "k", "v");
  GlobalConfig.System.EnableCache = false;
  // Points at the live test Redis although the cache is off, so a flush that ignored the switch
  // would remove k and be noticed.
  GlobalConfig.Redis.Addr = cache_.addr();
  GlobalConfig.Redis.DB = cache_.db();
  std::ostringstream off;
  EXPECT_EQ(cli::runFlush(off), 0);
  EXPECT_EQ(off.str(), "");
  EXPECT_EQ(cache_.Command("GET", "k"), "v");

  GlobalConfig.System.EnableCache = true;
  GlobalConfig.Redis.Addr = "127.0.0.1:1";
  // Drops the client so that none made for the earlier address is left for the unreachable one.
  GlobalRedis.reset();
  std::ostringstream down;
  EXPECT_EQ(cli::runFlush(down), 1);
  EXPECT_EQ(Plain(down.str()), "The cache was not flushed: Redis at 127.0.0.1:1 does not answer\n");
  // The configuration and the client are shared by the whole process, so later tests must not find
  // the values set here. The checks above are EXPECT and not ASSERT, which would return before
  // this point on a failure.
  GlobalConfig = saved;
  GlobalRedis.reset();
}

}  // namespace
}  // namespace morvane::test
