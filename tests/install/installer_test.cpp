// The programs "install" and "uninstall" end to end, in a distribution folder
// of their own, against the fake service manager and a fake download source on
// 127.0.0.1. The database tools and the server's install command are small
// scripts that record what they were given.
#include "install/installer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "global/test_util.hpp"
#include "install/archive.hpp"
#include "platform/process.hpp"
#include "orm/db.hpp"
#include "platform/run_program.hpp"
#include "platform/service_manager.hpp"
#include "support/fake_http.hpp"
#include "support/http_client.hpp"
#include "support/programs.hpp"
#include "support/source_root.hpp"
#include "utils/digest.hpp"

namespace morvane::install_test {
namespace {

namespace fs = std::filesystem;
using morvane::testing_util::ScratchDir;

std::string Contents(const fs::path& path) { return test::FileText(path); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The temporary stream is closed at the end of its statement, so the script is complete on disk
// before it becomes executable and some program starts it.
void WriteScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

// The mask leaves the nine read, write and execute bits, so the result compares directly with a
// value such as 0600.
unsigned Mode(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777; }

// What one run of a program left behind. The status stays -1 when the program did not exit by
// itself, for example when a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A range-serving source of one archive.
test::FakeHttp::Handler ArchiveSource(const std::string& data) {
  // Every GET is answered as a part with status 206. The downloader sends a range with each, and
  // both ends are inclusive, so bytes=100-199 gives 100 bytes.
  return [data](const test::FakeHttpRequest& req) {
    test::FakeHttpReply reply;
    if (req.method == "HEAD") {
      reply.content_length = data.size();
      return reply;
    }
    long long start = 0, end = 0;
    std::sscanf(req.Header("Range").c_str(), "bytes=%lld-%lld", &start, &end);
    reply.status = 206;
    reply.body = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
    return reply;
  };
}

// Gives each test a distribution folder below its own scratch folder and runs the programs in it.
// SetUp lays out the real templates and shell scripts for the tools, Run starts a program with the
// fake service manager, and Service and Calls read back what that manager recorded. A test changes
// the folder or the settings before Run, because the programs read both from disk.
class Distribution : public ::testing::Test {
 protected:
  // The table test below calls this again after deleting the whole root, so it must create every
  // folder itself and may depend on nothing but dir_. The paths stay the same on a second call;
  // the ports in settings_ are chosen anew.
  void SetUp() override {
    root_ = dir_.path();
    dist_ = root_ / "dist";
    const fs::path shipped = test::SourceRoot() / "resource" / "install";
    fs::create_directories(dist_ / "redis");
    fs::create_directories(dist_ / "morvane");
    // The templates come from the source tree, so the tests fail when a shipped template no longer
    // fits what the installer fills in.
    fs::copy_file(shipped / "my.ini.template", dist_ / "my.ini.template");
    fs::copy_file(shipped / "redis.windows.conf", dist_ / "redis" / "redis.windows.conf");
    fs::copy_file(shipped / "config.tpl.yaml", dist_ / "morvane" / "config.tpl.yaml");
    // The server's resources that the installation needs.
    for (const char* file : {"lang/en.toml", "lang/zh_cn.toml", "access_policy/model.conf", "access_policy/policy.csv"}) {
      // The names contain a subfolder, such as lang/en.toml, so the parent has to exist before the
      // stream can create the file.
      fs::create_directories((dist_ / "morvane" / "resource" / file).parent_path());
      std::ofstream(dist_ / "morvane" / "resource" / file) << "# " << file << "\n";
    }
    const std::string log = (root_ / "tools.log").string();
    // The script finds the data folder as the real tool would: it cuts the option's name from its
    // first argument, reads the datadir line of that file and creates mysql inside. The folder
    // therefore appears only if the installer wrote my.ini first and passed it as the first
    // argument.
    WriteScript(root_ / "bin" / "install_db",
                "echo \"install_db $*\" >> '" + log + "'\nf=${1#--defaults-file=}\n"
                "d=$(sed -n 's/^datadir=//p' \"$f\")\nmkdir -p \"$d/mysql\"\n");
    // Arguments and standard input go to separate files, so a test can tell a password on the
    // command line from one in the statements. The script reads all its input before it looks for
    // fail-client, so even a failing client takes the complete statements and the writer does not
    // meet a closed pipe.
    WriteScript(root_ / "bin" / "client", "echo \"client $*\" >> '" + log + "'\ncat > '" + (root_ / "client.sql").string() +
                                              "'\n[ ! -f '" + (root_ / "fail-client").string() +
                                              "' ] || { echo 'ERROR 1045: access denied' >&2; exit 1; }\n");
    // The marker files and results have relative names, so they work only if the installer starts
    // this program in the server's folder. With fail-install it prints a reason and exits with 1;
    // with no-account it exits with 0 but writes neither the account nor the lock; otherwise it
    // writes both, as a finished installation would.
    WriteScript(dist_ / "morvane" / "morvane",
                "echo \"morvane $* in $(pwd)\" >> '" + log + "'\n"
                "[ ! -f fail-install ] || { echo 'The database already holds tables'; exit 1; }\n"
                "[ ! -f no-account ] || exit 0\n"
                "mkdir -p log\nprintf 'Administrator account: admin password: S3cret\\n' > log/account.log\n"
                ": > install.lock\n");
    // Free ports keep the test away from services already running on this machine. The text ends
    // with a complete section and a line break, so WriteSettings can add further top-level
    // sections behind it.
    settings_ = "mysql:\n  port: " + std::to_string(test::FreeLoopbackPort()) +
                "\n  wait_seconds: 0\n  server: /usr/sbin/mariadbd\n  install_db: " + (root_ / "bin/install_db").string() +
                "\n  client: " + (root_ / "bin/client").string() + "\nredis:\n  port: " + std::to_string(test::FreeLoopbackPort()) +
                "\nserver:\n  language: en\n";
    WriteSettings("");
  }

  // The file is written anew each time: the common settings, then the given text. Additions from
  // an earlier call are gone.
  void WriteSettings(const std::string& more) const { std::ofstream(dist_ / "install.yaml") << settings_ << more; }

  void TearDown() override {
    // Services whose processes a failed test left running.
    std::error_code ec;
    // With an error code the iterator is simply empty when no service folder was ever made, where
    // the other form would throw.
    for (const auto& e : fs::directory_iterator(root_ / "services" / "services", ec)) {
      boost::system::error_code jec;
      boost::json::value v = boost::json::parse(Contents(e.path()), jec);
      // A record that cannot be parsed or that has no process is skipped, so one bad file does not
      // keep the other services running.
      if (jec || !v.is_object() || !v.as_object().contains("pid")) continue;
      int pid = static_cast<int>(v.at("pid").as_int64());
      // Only positive numbers name a single process; zero and negative ones stand for process
      // groups in kill. The result is dropped because the process may have ended already.
      if (pid > 0) (void)platform::EndProcess(pid, 10000);
    }
  }

  Outcome Run(const std::string& program, const std::string& input,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    // The defaults go in front, so a pair from the caller with the same name comes after them. The
    // test for administrator rights relies on this when it passes MORVANE_ASSUME_ADMIN as 0.
    env.insert(env.begin(), {{"MORVANE_SERVICE_MANAGER", "fake"},
                             {"MORVANE_SERVICE_FAKE_DIR", (root_ / "services").string()},
                             {"MORVANE_ASSUME_ADMIN", "1"}});
    // Standard input is a file, so a question asked after the last line meets the end of input at
    // once and the program cannot hang waiting for an answer.
    std::ofstream(root_ / "stdin") << input;
    // A path runs that program (the distribution folder's own), a name the built one.
    const std::string exe = program.find('/') != std::string::npos ? program : test::BuiltProgram(program).string();
    pid_t pid = test::SpawnProgram({exe}, dist_.string(),
                                   {(root_ / "stdout").string(), (root_ / "stderr").string(), (root_ / "stdin").string()},
                                   env);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // The output files are read only after waitpid has returned, when the program has written all
    // it will. An end by signal gives -1, which no expected status equals.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Contents(root_ / "stdout"), Contents(root_ / "stderr")};
  }

  // The key is the service's name in lower case, so MorvaneMysql8 is read from morvanemysql8.json.
  // The file is read at each call and shows the state at that moment.
  boost::json::value Service(const std::string& key) const {
    return boost::json::parse(Contents(root_ / "services" / "services" / (key + ".json")));
  }
  std::string Calls() const { return Contents(root_ / "services" / "calls.log"); }

  ScratchDir dir_;
  fs::path root_, dist_;
  std::string settings_;
};

// A whole installation: the archive from the last of three sources, the three
// services, the files it writes; a second run is refused; the uninstaller
// takes it all back but what the operator keeps.
TEST_F(Distribution, InstallsThenUninstalls) {
  // As in a real archive, everything lies in one top folder named after the release. The
  // installation has to drop that level, so README ends up directly in mysql8.0.
  const std::string archive = MakeZip({{"mysql-8.0.28-winx64/", ""},
                                       {"mysql-8.0.28-winx64/README", "the database's folder\n"},
                                       {"mysql-8.0.28-winx64/share/charsets.txt", "utf8mb4\n"}});
  test::FakeHttp missing([](const test::FakeHttpRequest&) {
    test::FakeHttpReply r;
    r.status = 404;
    return r;
  });
  std::string corrupt_bytes = archive;
  // Flipping bits in one byte keeps the length, so the size still fits and only the digest can
  // refuse this copy.
  corrupt_bytes[corrupt_bytes.size() / 2] ^= 0x55;
  test::FakeHttp corrupt(ArchiveSource(corrupt_bytes));
  test::FakeHttp good(ArchiveSource(archive));
  // The small chunk size makes the downloader ask for several ranges even of this tiny archive.
  // The sources are listed from worst to best, so the good one is reached only after both kinds of
  // failure.
  WriteSettings("archive:\n  size: " + std::to_string(archive.size()) + "\n  sha256: " + Sha256(archive) +
                "\n  chunk_size: 100\n  concurrency: 3\n  sources:\n    - " + missing.BaseUrl() +
                "/mysql/a.zip\n    - " + corrupt.BaseUrl() + "/mysql/a.zip\n    - " + good.BaseUrl() + "/mysql/a.zip\n");

  Outcome run = Run("install", "");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "\n下载完成!\n")) << run.out;
  EXPECT_EQ(missing.Requests().size(), 1u);
  // More than two requests means the size query and at least two parts: the source was really
  // downloaded and not dropped at its first answer.
  EXPECT_GT(corrupt.Requests().size(), 2u) << "downloaded, then refused by its digest";
  EXPECT_EQ(Contents(dist_ / "mysql8.0" / "README"), "the database's folder\n");
  EXPECT_TRUE(fs::exists(dist_ / "mysql8.0" / "share" / "charsets.txt"));
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "mysql-8.0.28-winx64"));

  // The three services, automatic, in this order.
  EXPECT_EQ(Calls(), "query MorvaneMysql8\nregister MorvaneMysql8\nstart MorvaneMysql8\nquery MorvaneRedis\n"
                     "register MorvaneRedis\nstart MorvaneRedis\nquery Morvane\nregister Morvane\nstart Morvane\n");
  const std::string ini = (dist_ / "mysql8.0" / "my.ini").string();
  // Element 0 of the command is the program, element 1 its first argument. The database is pointed
  // at the generated my.ini, the cache at its shipped configuration.
  EXPECT_EQ(Service("morvanemysql8").at("command").at(1).as_string(), "--defaults-file=" + ini);
  EXPECT_EQ(Service("morvaneredis").at("command").at(1).as_string(), (dist_ / "redis" / "redis.windows.conf").string());
  boost::json::value server = Service("morvane");
  EXPECT_EQ(server.at("command_line").as_string(), (dist_ / "morvane" / "morvane").string() + " -c=" +
                                                       (dist_ / "morvane" / "config.yaml").string());
  EXPECT_EQ(server.at("start_type").as_string(), "automatic");
  EXPECT_EQ(server.at("display_name").as_string(), "Morvane Server Service");
  EXPECT_EQ(server.at("state").as_string(), "running");

  // The database: its configuration and data folder, the statements with the
  // passwords on the client's input only, the password file for the owner.
  const std::string my_ini = Contents(ini);
  EXPECT_TRUE(Has(my_ini, "datadir=" + (dist_ / "mysql8.0").string() + "/data\n")) << my_ini;
  EXPECT_TRUE(fs::is_directory(dist_ / "mysql8.0" / "data" / "mysql"));
  std::smatch m;
  // The passwords are random, so the test learns them from the output and then looks for the same
  // values in the statements, the password file and the configuration. The match refers into
  // run.out, and the groups are copied to strings before m is used again.
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("MySQL创建用户 root 密码:([a-zA-Z0-9]{12}) 和 morvane_user 密码:([a-zA-Z0-9]{12})\n")))
      << run.out;
  const std::string root_password = m[1], user_password = m[2];
  const std::string sql = Contents(root_ / "client.sql");
  EXPECT_TRUE(Has(sql, "    ALTER USER 'root'@'localhost' IDENTIFIED BY '" + root_password + "';\n")) << sql;
  EXPECT_TRUE(Has(sql, "IDENTIFIED BY '" + user_password + "'")) << sql;
  EXPECT_TRUE(Has(sql, "CREATE DATABASE IF NOT EXISTS `morvane` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"));
  const std::string tools = Contents(root_ / "tools.log");
  // The log holds the arguments of every tool script, so a password handed over as an argument
  // would show up here.
  EXPECT_FALSE(Has(tools, root_password) || Has(tools, user_password)) << "no password on a command line";
  // The server's account may grant on its database only; the report account
  // is made without rights.
  EXPECT_TRUE(Has(sql, "    GRANT ALL PRIVILEGES ON `morvane`.* TO 'morvane_user'@'127.0.0.1' WITH GRANT OPTION;\n")) << sql;
  // The report account's password is taken from the statements, and the password file and the
  // server's configuration below must repeat it.
  ASSERT_TRUE(std::regex_search(sql, m, std::regex("CREATE USER IF NOT EXISTS 'morvane_report'@'127.0.0.1' IDENTIFIED BY '([a-zA-Z0-9]{24})';\n")))
      << sql;
  const std::string report_password = m[1];
  // A grant would have to name the account after TO, so the absence of this text means that the
  // statements give it no rights.
  EXPECT_FALSE(Has(sql, "TO 'morvane_report'")) << "its grants are the server's";
  EXPECT_EQ(Contents(dist_ / "mysql-password.log"),
            "MySQL 密码信息:\nRoot 用户: root\nRoot 密码: " + root_password +
                "\nMorvane 数据库: morvane\nMorvane 用户: morvane_user\nMorvane 密码: " + user_password +
                "\n报表用户: morvane_report\n报表密码: " + report_password + "\n");
  EXPECT_EQ(Mode(dist_ / "mysql-password.log"), 0600u);
  boost::json::value unit = Service("morvane");
  EXPECT_EQ(unit.at("wants"), boost::json::parse(R"(["MorvaneMysql8","MorvaneRedis"])"));
  for (const char* key : {"morvane", "morvanemysql8", "morvaneredis"}) EXPECT_EQ(Service(key).at("restart"), "on-failure");

  // The server: its configuration from the template, its install command.
  const std::string config = Contents(dist_ / "morvane" / "config.yaml");
  EXPECT_TRUE(Has(config, "  password: \"" + user_password + "\"\n")) << config;
  EXPECT_TRUE(Has(config, "  username: \"morvane_user\"\n"));
  EXPECT_TRUE(Has(config, "report_db:\n  username: \"morvane_report\"\n  password: \"" + report_password + "\"\n")) << config;
  // Any of these openings left in the file would be a placeholder that was not filled in.
  EXPECT_FALSE(Has(config, "{mysql.") || Has(config, "{redis.") || Has(config, "{report_db."));
  EXPECT_EQ(Mode(dist_ / "morvane" / "config.yaml"), 0600u);
  // The language comes from the settings, where SetUp writes en, and the folder shows that the
  // command ran beside its own resources.
  EXPECT_TRUE(Has(tools, "morvane install en -y in " + (dist_ / "morvane").string() + "\n")) << tools;
  EXPECT_TRUE(Has(run.out, "\n=== 安装完成 ===\n"));
  EXPECT_TRUE(Has(run.out, "Administrator account: admin password: S3cret\n\n")) << run.out;

  // The log: every line stamped, the credentials never in it.
  const std::string log = Contents(dist_ / "install.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] === Morvane 自动安装程序 ===\n")))
      << log;
  // The output shows these passwords to the operator, so this checks that the log is not a plain
  // copy of the output.
  EXPECT_FALSE(Has(log, root_password) || Has(log, user_password) || Has(log, "S3cret"));

  // A second run stops at the lock file, after the first run's lines, and
  // changes nothing else.
  const std::string calls = Calls(), passwords = Contents(dist_ / "mysql-password.log");
  Outcome again = Run("install", "");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Calls(), calls);
  EXPECT_EQ(Contents(dist_ / "mysql-password.log"), passwords);
  EXPECT_EQ(Contents(dist_ / "morvane" / "config.yaml"), config);
  EXPECT_FALSE(Has(again.out, "密码")) << again.out;
  EXPECT_EQ(again.err, "错误: morvane/install.lock 文件存在，请先手动删除。注意：重新安装将会导致数据库删除和重建！\n");
  const std::string log2 = Contents(dist_ / "install.log");
  // The old log is a prefix of the new one, so the second run appended to the file and did not
  // start it afresh.
  EXPECT_EQ(log2.rfind(log, 0), 0u);
  EXPECT_TRUE(Has(log2.substr(log.size()), "] [ERROR] morvane/install.lock 文件存在"));

  // A server run by hand is ended by its PID file; another program of the
  // same name that it does not name keeps running.
  fs::create_directories(root_ / "elsewhere");
  // A copy of sleep under the server's name: both processes look the same by program name, and
  // only the process number in the PID file tells them apart.
  fs::copy_file("/bin/sleep", root_ / "elsewhere" / "morvane");
  std::vector<pid_t> servers;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    // The child replaces itself with the copied program. If that fails, _exit leaves at once,
    // without running the test program's own cleanup a second time.
    if (pid == 0) {
      const std::string p = (root_ / "elsewhere" / "morvane").string();
      ::execl(p.c_str(), p.c_str(), "60", nullptr);
      ::_exit(127);
    }
    servers.push_back(pid);
  }
  std::ofstream(dist_ / "morvane" / "morvane.pid") << servers[0];
  std::string unused;
  // Right after fork the child is still the test program. Up to 100 × 10 ms are allowed for the
  // first one to show its new path, so the uninstaller does not look at it too early.
  for (int i = 0; i < 100 && platform::ProcessProgram(servers[0], unused).find("elsewhere") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The operator keeps the database's data.
  Outcome removed = Run("uninstall", "n\n");
  EXPECT_EQ(removed.status, 0) << removed.out;
  // The whole output is compared, which fixes the order: services first, then the question, then
  // the cleanup. The answer follows the prompt on the same line because input from a file is not
  // echoed.
  EXPECT_EQ(removed.out, "=== Morvane 卸载程序 ===\nMySQL 服务已卸载\nRedis 服务已卸载\nMorvane 服务已卸载\n"
                         "是否删除 MySQL 数据目录 " + (dist_ / "mysql8.0" / "data").string() +
                             " (其中的数据将全部丢失)? [y/n]: 已保留 MySQL 数据目录: " +
                             (dist_ / "mysql8.0" / "data").string() + "\n残留文件已清理\n\n=== 卸载完成 ===\n");
  int raw = 0;
  // Both processes are children of this test, so an ended one remains as a zombie until it is
  // collected here. Only after that is the PID really gone.
  EXPECT_EQ(::waitpid(servers[0], &raw, 0), servers[0]);
  EXPECT_TRUE(platform::ProcessRunning(servers[1]));
  ::kill(servers[1], SIGKILL);
  ::waitpid(servers[1], nullptr, 0);
  EXPECT_FALSE(fs::exists(dist_ / "morvane" / "morvane.pid"));
  EXPECT_FALSE(fs::exists(dist_ / "mysql-password.log"));
  EXPECT_FALSE(fs::exists(dist_ / "morvane" / "install.lock"));
  EXPECT_TRUE(fs::exists(dist_ / "mysql8.0" / "data" / "mysql"));
  EXPECT_TRUE(fs::exists(dist_ / "morvane" / "config.yaml")) << "everything else stays";
  EXPECT_TRUE(fs::exists(dist_ / "install.log"));
  EXPECT_FALSE(fs::exists(root_ / "services" / "services" / "morvane.json"));

  // The kept data folder makes the next installation refuse to initialise it.
  Outcome refused = Run("install", "");
  EXPECT_EQ(refused.status, 1);
  // The installer must not initialise over a folder that holds a database the operator chose to
  // keep, so it stops and names the folder.
  EXPECT_TRUE(Has(refused.err, "错误: 安装 MySQL 失败: MySQL 初始化失败: 数据目录 ")) << refused.err;

  // A second uninstall: nothing left but the data, which goes now.
  Outcome second = Run("uninstall", "y\n");
  EXPECT_EQ(second.status, 0);
  // The first uninstall removed the server's service and PID file. Removing them again is reported
  // in the same words, and the unreadable PID file gives a message but leaves the status at 0, so
  // the uninstaller can be repeated.
  EXPECT_TRUE(Has(second.out, "MySQL 服务已卸载\nRedis 服务已卸载\nMorvane 服务已卸载\ntaskkill failed: failed to read PID file"))
      << second.out;
  EXPECT_TRUE(Has(second.out, "残留文件已清理\n"));
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "data"));
}

// A run where the services and the configuration exist: a question each, in
// the order database, cache, configuration, server.
TEST_F(Distribution, AsksBeforeReplacing) {
  ASSERT_EQ(Run("install", "").status, 0);
  // With the lock in place the second run would stop before its first question.
  fs::remove(dist_ / "morvane" / "install.lock");
  // A configuration of an older template, without the access-policy section.
  const std::string first = Contents(dist_ / "morvane" / "config.yaml");
  const std::size_t policy = first.find("access_policy:\n");
  ASSERT_NE(policy, std::string::npos);
  const std::size_t after = first.find("\nsession:", policy);
  // The cut runs from the comment line above the section to the line before session. The + 1 after
  // the first position keeps the line break that ends the preceding text, and the + 1 after the
  // second skips the one in front of session, so both halves still start and end on whole lines.
  // The text was read into a string before, since opening the file for writing empties it.
  std::ofstream(dist_ / "morvane" / "config.yaml") << first.substr(0, first.rfind("\n#", policy) + 1)
                                                   << first.substr(after + 1) << "# changed by hand\n";
  // A recognisable file in the data folder: finding it again below shows that the old data were
  // moved and not deleted or mixed with the new.
  std::ofstream(dist_ / "mysql8.0" / "data" / "mysql" / "table") << "old data";

  // Database: yes; cache: no; configuration: keep; server: yes.
  Outcome run = Run("install", "y\nn\nn\ny\n");
  EXPECT_EQ(run.status, 0) << "keeping the cache service is the operator's choice\n" << run.out << run.err;
  // The expression must match the entire output, and [\s\S]* also crosses line breaks, which a dot
  // does not. The four questions therefore have to appear in just this order.
  std::regex questions("[\\s\\S]*MorvaneMysql8 服务\n是否删除并重新安装 MySQL 服务\\? \\[y/n\\]: [\\s\\S]*"
                       "MorvaneRedis 服务\n是否删除并重新安装 Redis 服务\\? \\[y/n\\]: [\\s\\S]*"
                       "config.yaml 已存在, 是否用新生成的配置替换它\\? \\[y/n\\]: [\\s\\S]*"
                       "Morvane 服务\n是否删除并重新安装 Morvane 服务\\? \\[y/n\\]: [\\s\\S]*");
  EXPECT_TRUE(std::regex_match(run.out, questions)) << run.out;
  // Declining the cache is still written as an error, although the run goes on and ends with
  // status 0.
  EXPECT_TRUE(Has(run.err, "错误: 安装 Redis 失败: 用户取消 Redis 安装\n")) << run.err;

  // The old data are kept aside with a time stamp, and the log says where.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dist_ / "mysql8.0"))
    if (e.path().filename().string().rfind("data.", 0) == 0) aside.push_back(e.path());
  // The dot in the searched prefix leaves out the new folder, which is called data, so exactly one
  // moved folder must be found.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex("data\\.\\d{8}-\\d{6}")));
  EXPECT_EQ(Contents(aside[0] / "mysql" / "table"), "old data");
  EXPECT_TRUE(Has(Contents(dist_ / "install.log"), "原 MySQL 数据目录已移至: " + aside[0].string()));

  // The hand-made configuration stays, with the new database password; the
  // new one is beside it.
  std::smatch m;
  // This is the password of the second run. The database was set up anew, so the kept
  // configuration would no longer connect if it still held the first one.
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("morvane_user 密码:([a-zA-Z0-9]{12})")));
  const std::string kept = Contents(dist_ / "morvane" / "config.yaml");
  EXPECT_TRUE(Has(kept, "# changed by hand\n"));
  EXPECT_TRUE(Has(kept, "\naccess_policy:\n  model_path: resource/access_policy/model.conf\n")) << "what it lacked comes back: " << kept;
  EXPECT_TRUE(Has(kept, "  password: \"" + std::string(m[1]) + "\"\n")) << kept;
  EXPECT_TRUE(Has(Contents(dist_ / "morvane" / "config.yaml.new"), "  password: \"" + std::string(m[1]) + "\"\n"));
  // The log starts with the first run's query, so a search from position 10 finds the second
  // run's. For the cache there is only a query: after the answer no its service is neither stopped
  // nor replaced.
  EXPECT_EQ(Calls().substr(Calls().find("query MorvaneMysql8", 10)),
            "query MorvaneMysql8\nstop MorvaneMysql8\nremove MorvaneMysql8\nregister MorvaneMysql8\nstart MorvaneMysql8\n"
            "query MorvaneRedis\nquery Morvane\nstop Morvane\nremove Morvane\nregister Morvane\nstart Morvane\n");

  // The end of input answers no: the database service stays and the run ends.
  fs::remove(dist_ / "morvane" / "install.lock");
  Outcome cancelled = Run("install", "");
  // Declining the database ends the run with status 1, unlike declining the cache above, because
  // the later steps need the database.
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_TRUE(Has(cancelled.err, "错误: 安装 MySQL 失败: 用户取消 MySQL 安装\n")) << cancelled.err;
}

TEST_F(Distribution, AFailedStepEndsTheRunAndNamesIt) {
  // One way to break an installation. The function arrange changes the fresh folder just before
  // the run; the lists hold texts that must appear in each stream, and not_out those that must not
  // appear on standard output. An empty list checks nothing for that stream.
  struct Case {
    std::string label;
    std::function<void()> arrange;
    int status;
    std::vector<std::string> err;  // parts of standard error
    std::vector<std::string> out;  // parts of standard output
    std::vector<std::string> not_out = {};
  };
  // The first parent step only cancels the top folder and the other two climb further. Unpacked in
  // dist/mysql8.0, the entry would land in the root folder as "escaped", which is where the loop
  // looks for it.
  const std::string escaping = MakeZip({{"mysql-8.0.28-winx64/../../../escaped", "x"}});
  test::FakeHttp source(ArchiveSource(escaping));
  const std::vector<Case> cases = {
      // Once the database's accounts exist, every end shows them.
      {"server install fails", [&] { std::ofstream(dist_ / "morvane" / "fail-install"); }, 1,
       {"错误: 安装 Morvane 失败: 执行 morvane 安装失败: exit status 1\n"},
       {"The database already holds tables\n", "MySQL创建用户 root 密码:"}},
      {"server install leaves no account", [&] { std::ofstream(dist_ / "morvane" / "no-account"); }, 1,
       {"错误: 无法读取账号文件,安装可能已经失败: "}, {"MySQL创建用户 root 密码:"}},
      {"server install leaves an earlier installation's account",
       [&] {
         // The program reports success without writing an account, while a file from an earlier
         // installation lies in its place. The installer must not present that old password as the
         // new one.
         std::ofstream(dist_ / "morvane" / "no-account");
         fs::create_directories(dist_ / "morvane" / "log");
         std::ofstream(dist_ / "morvane" / "log" / "account.log") << "Administrator account: old password: 0ld\n";
       },
       1, {"错误: 无法读取账号文件,安装可能已经失败: "}, {"MySQL创建用户 root 密码:"}, {"0ld", "=== 安装完成 ==="}},
      {"database statements fail", [&] { std::ofstream(root_ / "fail-client"); }, 1,
       {"错误: 安装 MySQL 失败: 创建数据库和用户失败: 执行 SQL 命令失败: exit status 1, 错误输出: ERROR 1045: access denied\n"},
       {}},
      // An incomplete folder or bad settings: refused before anything changes.
      {"no database template", [&] { fs::remove(dist_ / "my.ini.template"); }, 1,
       {"错误: 安装文件不完整, 缺少: my.ini.template (in "}, {}},
      {"no cache configuration", [&] { fs::remove(dist_ / "redis" / "redis.windows.conf"); }, 1,
       {"错误: 安装文件不完整, 缺少: redis/redis.windows.conf (in "}, {}},
      {"no server program", [&] { fs::remove(dist_ / "morvane" / "morvane"); }, 1,
       {"错误: 安装文件不完整, 缺少: morvane/morvane (in "}, {}},
      {"no language file", [&] { fs::remove(dist_ / "morvane" / "resource" / "lang" / "en.toml"); }, 1,
       {"错误: 安装文件不完整, 缺少: morvane/resource/lang/en.toml (in "}, {}},
      {"an unknown setting", [&] { std::ofstream(dist_ / "install.yaml") << "mysql:\n  prot: 1\n"; }, 1,
       {"错误: 读取安装设置失败: " + (dist_ / "install.yaml").string() + ": "}, {}},
      {"a setting of the wrong kind", [&] { std::ofstream(dist_ / "install.yaml") << "redis:\n  port: high\n"; }, 1,
       {"redis.port must be a whole number"}, {}},
      {"an archive with an escaping entry",
       [&] {
         // Size and digest are those of the bad archive, so the download and its check succeed and
         // the refusal has to come from the unpacking.
         WriteSettings("archive:\n  size: " + std::to_string(escaping.size()) + "\n  sha256: " + Sha256(escaping) +
                       "\n  sources: [" + source.BaseUrl() + "/a.zip]\n");
       },
       1, {"错误: 安装 MySQL 失败: MySQL 文件夹 "}, {"解压失败: 非法文件路径: "}},
      // A failed cache goes on to the end, which then fails.
      {"no cache program", [&] {
         // The seven replaced characters are "redis:" and its line break; the program's path goes
         // in as the section's first key. The text is read when the case runs, so it has the ports
         // of the newest SetUp.
         std::string text = settings_;
         text.replace(text.find("redis:\n"), 7, "redis:\n  server: " + (root_ / "none").string() + "\n");
         std::ofstream(dist_ / "install.yaml") << text;
       }, 1,
       {"错误: 安装 Redis 失败: 安装 Redis 服务失败: the cache's program " + (root_ / "none").string() + " does not exist",
        "错误: \n=== 安装未完成: 以下步骤失败: 安装 Redis ===\n"},
       {"Administrator account: admin"}},
      {"the log cannot be written", [&] { fs::create_directories(dist_ / "install.log"); }, 1, {},
       {"无法初始化日志文件: 无法创建日志文件: open install.log: Is a directory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a new folder. TearDown has to come first, because it finds the
    // processes through the service records that remove_all deletes. SetUp comes before arrange,
    // since it would overwrite the changed settings and bring back removed files.
    TearDown();
    fs::remove_all(root_);
    SetUp();
    c.arrange();
    Outcome run = Run("install", "");
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& part : c.err) EXPECT_TRUE(Has(run.err, part)) << run.err;
    for (const std::string& part : c.out) EXPECT_TRUE(Has(run.out, part)) << run.out;
    for (const std::string& part : c.not_out) EXPECT_FALSE(Has(run.out, part)) << run.out;
    EXPECT_FALSE(fs::exists(root_ / "escaped"));
    // These two messages belong to the checks made before any work. After them there must be no
    // call to the service manager and none of the generated files.
    if (Has(run.err, "安装文件不完整") || Has(run.err, "读取安装设置失败")) {
      EXPECT_FALSE(fs::exists(root_ / "services" / "calls.log")) << "no service was touched";
      EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "my.ini"));
      EXPECT_FALSE(fs::exists(dist_ / "morvane" / "config.yaml"));
    }
  }
}

TEST_F(Distribution, UninstallerAsksForAdministratorRights) {
  const std::string record = (root_ / "elevate.log").string();
  // The script notes what it was asked to run and then becomes that program, so the exit status
  // and output that reach the test are those of the second copy.
  WriteScript(root_ / "bin" / "elevate", "echo \"$*\" > '" + record + "'\nexec \"$@\"\n");
  Outcome elevated = Run("uninstall", "", {{"MORVANE_ASSUME_ADMIN", "0"}, {"MORVANE_ELEVATE", (root_ / "bin/elevate").string()}});
  EXPECT_EQ(elevated.status, 0);
  // The record is one line with the full path of the program and no further arguments.
  EXPECT_EQ(Contents(record), test::BuiltProgram("uninstall").string() + "\n");
  EXPECT_TRUE(Has(elevated.out, "=== Morvane 卸载程序 ===\n")) << "the copy with the rights did the work";

  WriteScript(root_ / "bin" / "refuse", "echo 'sudo: a password is required' >&2\nexit 1\n");
  // This helper never starts the program. The uninstaller must pass on the failure with the
  // helper's exit code and must not carry on without the rights.
  Outcome refused = Run("uninstall", "", {{"MORVANE_ASSUME_ADMIN", "0"}, {"MORVANE_ELEVATE", (root_ / "bin/refuse").string()}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "无法以管理员身份运行: 错误代码 1, exit status 1\n");
}

// The real thing, as an operator makes it: the distribution folder laid out by
// the build step, this system's MariaDB and Redis and the real server run by
// the fake service manager as a service manager runs them. The installed
// server answers the routes behind the permission checks and the report
// statements, runs its nightly jobs, outlives a stop of its database, comes
// back after a restart whose database is not up yet, and the uninstaller ends
// all three.
TEST_F(Distribution, AnOperatorsInstallationServesAndComesBack) {
  // From here on Run and the checks use this folder, which the build's install step fills; the one
  // from SetUp with its scripts stays aside.
  dist_ = root_ / "made";
  // The build folder lies two levels above the built server program, and cmake needs it to find
  // its install rules.
  const fs::path build = test::BuiltProgram("morvane").parent_path().parent_path();
  platform::RunResult made = platform::RunProgram({"cmake", "--install", build.string(), "--prefix", dist_.string()});
  ASSERT_TRUE(made.ok()) << made.out << made.err;
  for (const char* file : {"install", "uninstall", "install.yaml", "my.ini.template", "redis/redis.windows.conf",
                           "morvane/morvane", "morvane/config.tpl.yaml", "morvane/resource/access_policy/model.conf",
                           "morvane/resource/lang/en.toml"})
    EXPECT_TRUE(fs::is_regular_file(dist_ / file)) << file;

  // The operator's choices: ports of this test in the sample settings and in
  // the server's template.
  const unsigned short http = test::FreeLoopbackPort(), mcp = test::FreeLoopbackPort();
  const std::string mysql_port = std::to_string(test::FreeLoopbackPort()), redis_port = std::to_string(test::FreeLoopbackPort());
  std::string sample = Contents(dist_ / "install.yaml");
  // The sample has its settings as comments. Dropping the "# " while keeping the two leading
  // blanks turns such a line into a key of its section. If the sample's wording changes, the
  // expression no longer matches and the default port would be used.
  sample = std::regex_replace(sample, std::regex("  # port: 33036"), "  port: " + mysql_port);
  sample = std::regex_replace(sample, std::regex("  # port: 63790"), "  port: " + redis_port);
  sample = std::regex_replace(sample, std::regex("  # language: zh_cn"), "  language: en");
  std::ofstream(dist_ / "install.yaml") << sample;
  const fs::path server = dist_ / "morvane";
  std::string tpl = Contents(server / "config.tpl.yaml");
  tpl = std::regex_replace(tpl, std::regex("8888"), std::to_string(http));
  tpl = std::regex_replace(tpl, std::regex("port: 8080"), "port: " + std::to_string(mcp));
  std::ofstream(server / "config.tpl.yaml") << tpl;

  // Tells the fake service manager to start real processes instead of only recording the calls.
  // The uninstaller gets the same setting below.
  const std::vector<std::pair<std::string, std::string>> run_them{{"MORVANE_SERVICE_FAKE_RUN", "1"}};
  Outcome run = Run((dist_ / "install").string(), "", run_them);
  ASSERT_EQ(run.status, 0) << run.out << run.err << Contents(dist_ / "mysql8.0" / "mysqld.err")
                           << Contents(root_ / "services" / "morvane.out");
  EXPECT_TRUE(Has(run.out, "\n=== 安装完成 ===\n")) << run.out;
  EXPECT_FALSE(Has(run.out + run.err, "could not be set up")) << run.out << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("User name: (\\S+)  Password: (\\S+)"))) << run.out;
  const std::string admin = m[1], password = m[2];
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("morvane_user 密码:([a-zA-Z0-9]{12})"))) << run.out;
  const std::string user_password = m[1];
  EXPECT_TRUE(Has(Contents(dist_ / "mysql-password.log"), "报表用户: morvane_report\n"));
  // Reads the record anew at each call, so after a restart it gives the new process number; the
  // two numbers stored below belong to the first start.
  auto pid_of = [&](const char* key) { return static_cast<int>(Service(key).at("pid").as_int64()); };
  const int database_pid = pid_of("morvanemysql8"), cache_pid = pid_of("morvaneredis");
  for (int pid : {pid_of("morvane"), database_pid, cache_pid}) EXPECT_TRUE(platform::ProcessRunning(pid)) << pid;
  boost::json::value unit = Service("morvane");
  EXPECT_EQ(unit.at("wants"), boost::json::parse(R"(["MorvaneMysql8","MorvaneRedis"])"));
  EXPECT_EQ(unit.at("restart"), "on-failure");

  // The administrator signs in and works through the permission checks.
  // The client connects when it is made: once the server listens.
  std::unique_ptr<webtest::HttpClient> client;
  // The constructor throws while nobody listens on the port. 600 attempts with pauses of 100 ms
  // give the server about a minute.
  for (int i = 0; i < 600 && !client; ++i) {
    try {
      client = std::make_unique<webtest::HttpClient>(http);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(client) << Contents(root_ / "services" / "morvane.out");
  client->SetTimeout(std::chrono::seconds(30));
  std::string token;
  // The token is captured by reference and empty at first, so the login goes out without the
  // header and later calls carry it. An answer that is not a JSON object is wrapped in one with
  // the HTTP status as ret, so the checks can read ret from any answer and a failure prints the
  // body.
  auto call = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("x-jwt", token);
    webtest::HttpResponse r = client->Send(method, target, headers, body);
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object()) v = boost::json::object{{"ret", r.status}, {"body", r.body}};
    return v;
  };
  auto ret = [](const boost::json::value& v) { return v.at("ret").to_number<int>(); };
  boost::json::value login;
  for (int i = 0; i < 300; ++i) {
    try {
      // The login expects the digest of the password from the output, not its plain text. Only an
      // exception leads to another attempt; any answer ends the loop and is judged below.
      login = call("POST", "/api/v2/passport/login",
                   boost::json::serialize(boost::json::object{{"username", admin}, {"password", utils::MD5V(password)}}));
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(login.is_object() && ret(login) == 200) << login << Contents(root_ / "services" / "morvane.out");
  token = login.at("data").at("token").as_string().c_str();

  boost::json::value orgs = call("GET", "/api/v2/orgs");
  ASSERT_EQ(ret(orgs), 200) << orgs;
  // The list may be the data itself or a member of it. The reference points into orgs, which stays
  // alive to the end of the test.
  const boost::json::value& org_list = orgs.at("data").is_array() ? orgs.at("data") : orgs.at("data").at("list");
  ASSERT_FALSE(org_list.as_array().empty()) << orgs;
  boost::json::value project = call("POST", "/api/v2/projects",
                                    boost::json::serialize(boost::json::object{{"org_id", org_list.at(0).at("id")},
                                                                               {"tpl_id", 1},
                                                                               {"name", "Operations"},
                                                                               {"key", "OPS"},
                                                                               // the administrator (id 1) leads it,
                                                                               // with the project's roles
                                                                               {"leader_id", 1}}));
  ASSERT_EQ(ret(project), 200) << project;
  const std::string project_id = std::to_string(project.at("data").at("id").to_number<std::uint64_t>());
  boost::json::value listed = call("GET", "/api/v2/admin/projects?page=1&page_size=20");
  EXPECT_EQ(ret(listed), 200) << listed;
  EXPECT_TRUE(Has(boost::json::serialize(listed), "\"Operations\"")) << listed;
  boost::json::value issue =
      call("POST", "/api/v2/issue", R"({"project_id":)" + project_id + R"(,"summary":"First light","type_key":"task"})");
  EXPECT_EQ(ret(issue), 200) << issue;
  const std::string issues = "/api/v2/issues?project_id=" + project_id + "&page=1&page_size=10";
  boost::json::value list = call("GET", issues);
  EXPECT_EQ(ret(list), 200) << list;
  EXPECT_TRUE(Has(boost::json::serialize(list), "First light")) << list;
  // Reports are for the holders of their key: the administrator gives a
  // global role with it to itself, as in the administration area.
  boost::json::value role = call("POST", "/api/v2/admin/perm/role",
                                 R"({"name":"Reporting","global_perm_key_arr":["perm_global_manage_report"]})");
  ASSERT_EQ(ret(role), 200) << role;
  const boost::json::value roles = call("GET", "/api/v2/admin/perm/roles");
  // Searches the answer depth first for an object named Reporting and returns its id as text, or
  // an empty string. It does not depend on how the roles are nested; std::function is used so that
  // the lambda can call itself.
  std::function<std::string(const boost::json::value&)> id_of = [&](const boost::json::value& v) -> std::string {
    if (const boost::json::object* o = v.if_object()) {
      if (const boost::json::value* name = o->if_contains("name"); name && *name == "Reporting" && o->contains("id"))
        return boost::json::serialize(o->at("id"));
      for (const auto& member : *o)
        if (std::string id = id_of(member.value()); !id.empty()) return id;
    } else if (const boost::json::array* a = v.if_array()) {
      for (const auto& item : *a)
        if (std::string id = id_of(item); !id.empty()) return id;
    }
    return "";
  };
  const std::string role_id = id_of(roles);
  ASSERT_FALSE(role_id.empty()) << roles;
  // The last part of the path is the user who receives the role: id 1, the administrator signed in
  // here.
  boost::json::value holder = call("POST", "/api/v2/admin/perm/role/" + role_id + "/1");
  ASSERT_EQ(ret(holder), 200) << holder;
  // Kept as a function because the same statement is sent again after the restart, to show that
  // the report account still works.
  auto report = [&] {
    return call("POST", "/api/v2/project/datasource/query/sql/" + project_id,
                R"({"sql":"SELECT summary FROM issue","args":""})");
  };
  boost::json::value rows = report();
  EXPECT_EQ(ret(rows), 200) << rows;
  EXPECT_TRUE(Has(boost::json::serialize(rows), "First light")) << rows;

  // The service ran what "start" runs: the upgrade and the jobs.
  const std::string output = Contents(root_ / "services" / "morvane.out");
  EXPECT_TRUE(Has(output, "CalcProjectDayStatistic jobId")) << output;
  EXPECT_TRUE(Has(output, "Version updated: 4.0.17")) << output;
  {
    // A direct connection with the account and password that the installer printed, past the
    // server, to see what the upgrade stored. The block closes it before the database is stopped
    // below.
    orm::Options o;
    o.port = static_cast<unsigned>(std::stoul(mysql_port));
    o.user = "morvane_user";
    o.password = user_password;
    o.database = "morvane";
    orm::Error err;
    std::unique_ptr<orm::Db> db = orm::Db::Open(o, err);
    ASSERT_TRUE(db) << err.message();
    std::string version;
    // The call returns its error, so false means that the query succeeded and version was filled.
    EXPECT_FALSE(db->QueryValue("SELECT value FROM main_setting WHERE `key` = 'version'", {}, version));
    EXPECT_EQ(version, "4.0.17");
  }

  // The database stops under the running server, which answers again once
  // it is back.
  auto manager = platform::NewFakeServiceManager({(root_ / "services").string(), true, 90});
  ASSERT_EQ(manager->Stop("MorvaneMysql8"), std::nullopt);
  // Any reply will do here, even an error, as long as one comes; with no reply the call would
  // throw and fail the test.
  EXPECT_TRUE(call("GET", issues).is_object()) << "the server answers without its database";
  // Gives the server time to fail on its lost connections; a check right after the stop could pass
  // too early.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(platform::ProcessRunning(pid_of("morvane"))) << "the server outlives its database's stop";
  ASSERT_EQ(manager->Start("MorvaneMysql8"), std::nullopt);
  int answered = 0;
  // The server may need a while to connect again, so answers other than 200 are accepted for up to
  // 300 rounds with 100 ms between them.
  for (int i = 0; i < 300 && answered != 200; ++i) {
    answered = ret(call("GET", issues));
    if (answered != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answered, 200) << Contents(root_ / "services" / "morvane.out");

  // A restart with the database down: the server's start brings the database
  // up first, waits until it answers, and the report account keeps its grants.
  ASSERT_EQ(manager->Stop("Morvane"), std::nullopt);
  ASSERT_EQ(manager->Stop("MorvaneMysql8"), std::nullopt);
  ASSERT_EQ(manager->Start("Morvane"), std::nullopt) << Contents(root_ / "services" / "morvane.out");
  // Only Morvane was started, so a running database shows that its start also started the service
  // listed in wants.
  EXPECT_TRUE(platform::ProcessRunning(pid_of("morvanemysql8")));
  // The earlier answer has to go, or the loop would end at once on the result from before the
  // restart. While the server is still coming up a call may throw, which counts as one more
  // attempt.
  rows = boost::json::value();
  for (int i = 0; i < 300 && !(rows.is_object() && ret(rows) == 200); ++i) {
    try {
      rows = report();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(Has(boost::json::serialize(rows), "First light")) << rows << Contents(root_ / "services" / "morvane.out");
  EXPECT_FALSE(Has(Contents(root_ / "services" / "morvane.out"), "could not be set up"));

  // The database's root account has a password now, and no other root account.
  platform::RunResult root = platform::RunProgram(
      {"/usr/bin/mariadb", "--no-defaults", "--protocol=TCP", "-h", "127.0.0.1", "-P" + mysql_port, "-u", "root", "-e", "SELECT 1"});
  // The client ran with --no-defaults, so no option file could supply a password, and over TCP, so
  // a login by socket could not hide an open account.
  EXPECT_FALSE(root.ok()) << "root over TCP without a password: " << root.out;

  // The numbers are read before the uninstaller runs, because it removes the service records they
  // come from. They are also read anew here, as the restarts above changed them.
  const std::vector<int> pids{pid_of("morvane"), pid_of("morvanemysql8"), pid_of("morvaneredis")};
  Outcome removed = Run((dist_ / "uninstall").string(), "y\n", run_them);
  EXPECT_EQ(removed.status, 0) << removed.out;
  // Looking at the processes themselves shows that the services were ended and not merely taken
  // out of the manager's records.
  for (int pid : pids) EXPECT_FALSE(platform::ProcessRunning(pid)) << pid;
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "data"));
  EXPECT_FALSE(fs::exists(server / "install.lock"));
}

}  // namespace
}  // namespace morvane::install_test
