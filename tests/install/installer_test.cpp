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
#include <regex>
#include <sstream>
#include <thread>

#include "global/test_util.hpp"
#include "install/archive.hpp"
#include "platform/process.hpp"
#include "platform/run_program.hpp"
#include "support/fake_http.hpp"
#include "support/programs.hpp"
#include "support/source_root.hpp"

namespace morvane::install_test {
namespace {

namespace fs = std::filesystem;
using morvane::testing_util::ScratchDir;

std::string Contents(const fs::path& path) { return test::FileText(path); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void WriteScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

unsigned Mode(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777; }

struct Outcome {
  int status = -1;
  std::string out, err;
};

// A range-serving source of one archive.
test::FakeHttp::Handler ArchiveSource(const std::string& data) {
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

class Distribution : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    dist_ = root_ / "dist";
    const fs::path shipped = test::SourceRoot() / "resource" / "install";
    fs::create_directories(dist_ / "redis");
    fs::create_directories(dist_ / "morvane");
    fs::copy_file(shipped / "my.ini.template", dist_ / "my.ini.template");
    fs::copy_file(shipped / "redis.windows.conf", dist_ / "redis" / "redis.windows.conf");
    fs::copy_file(shipped / "config.tpl.yaml", dist_ / "morvane" / "config.tpl.yaml");
    const std::string log = (root_ / "tools.log").string();
    WriteScript(root_ / "bin" / "install_db",
                "echo \"install_db $*\" >> '" + log + "'\nf=${1#--defaults-file=}\n"
                "d=$(sed -n 's/^datadir=//p' \"$f\")\nmkdir -p \"$d/mysql\"\n");
    WriteScript(root_ / "bin" / "client", "echo \"client $*\" >> '" + log + "'\ncat > '" + (root_ / "client.sql").string() +
                                              "'\n[ ! -f '" + (root_ / "fail-client").string() +
                                              "' ] || { echo 'ERROR 1045: access denied' >&2; exit 1; }\n");
    WriteScript(dist_ / "morvane" / "morvane",
                "echo \"morvane $* in $(pwd)\" >> '" + log + "'\n"
                "[ ! -f fail-install ] || { echo 'The database already holds tables'; exit 1; }\n"
                "mkdir -p log\nprintf 'Administrator account: admin password: S3cret\\n' > log/account.log\n"
                ": > install.lock\n");
    settings_ = "mysql:\n  port: " + std::to_string(test::FreeLoopbackPort()) +
                "\n  wait_seconds: 0\n  server: /usr/sbin/mariadbd\n  install_db: " + (root_ / "bin/install_db").string() +
                "\n  client: " + (root_ / "bin/client").string() + "\nredis:\n  port: " + std::to_string(test::FreeLoopbackPort()) +
                "\nserver:\n  language: en\n";
    WriteSettings("");
  }

  void WriteSettings(const std::string& more) const { std::ofstream(dist_ / "install.yaml") << settings_ << more; }

  void TearDown() override {
    // Services whose processes a failed test left running.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "services" / "services", ec)) {
      boost::system::error_code jec;
      boost::json::value v = boost::json::parse(Contents(e.path()), jec);
      if (jec || !v.is_object() || !v.as_object().contains("pid")) continue;
      int pid = static_cast<int>(v.at("pid").as_int64());
      if (pid > 0) (void)platform::EndProcess(pid, 10000);
    }
  }

  Outcome Run(const std::string& program, const std::string& input,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    env.insert(env.begin(), {{"MORVANE_SERVICE_MANAGER", "fake"},
                             {"MORVANE_SERVICE_FAKE_DIR", (root_ / "services").string()},
                             {"MORVANE_ASSUME_ADMIN", "1"}});
    std::ofstream(root_ / "stdin") << input;
    pid_t pid = test::SpawnProgram({test::BuiltProgram(program).string()}, dist_.string(),
                                   {(root_ / "stdout").string(), (root_ / "stderr").string(), (root_ / "stdin").string()},
                                   env);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Contents(root_ / "stdout"), Contents(root_ / "stderr")};
  }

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
  const std::string archive = MakeZip({{"mysql-8.0.28-winx64/", ""},
                                       {"mysql-8.0.28-winx64/README", "the database's folder\n"},
                                       {"mysql-8.0.28-winx64/share/charsets.txt", "utf8mb4\n"}});
  test::FakeHttp missing([](const test::FakeHttpRequest&) {
    test::FakeHttpReply r;
    r.status = 404;
    return r;
  });
  std::string corrupt_bytes = archive;
  corrupt_bytes[corrupt_bytes.size() / 2] ^= 0x55;
  test::FakeHttp corrupt(ArchiveSource(corrupt_bytes));
  test::FakeHttp good(ArchiveSource(archive));
  WriteSettings("archive:\n  size: " + std::to_string(archive.size()) + "\n  sha256: " + Sha256(archive) +
                "\n  chunk_size: 100\n  concurrency: 3\n  sources:\n    - " + missing.BaseUrl() +
                "/mysql/a.zip\n    - " + corrupt.BaseUrl() + "/mysql/a.zip\n    - " + good.BaseUrl() + "/mysql/a.zip\n");

  Outcome run = Run("install", "");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "\n下载完成!\n")) << run.out;
  EXPECT_EQ(missing.Requests().size(), 1u);
  EXPECT_GT(corrupt.Requests().size(), 2u) << "downloaded, then refused by its digest";
  EXPECT_EQ(Contents(dist_ / "mysql8.0" / "README"), "the database's folder\n");
  EXPECT_TRUE(fs::exists(dist_ / "mysql8.0" / "share" / "charsets.txt"));
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "mysql-8.0.28-winx64"));

  // The three services, automatic, in this order.
  EXPECT_EQ(Calls(), "query MorvaneMysql8\nregister MorvaneMysql8\nstart MorvaneMysql8\nquery MorvaneRedis\n"
                     "register MorvaneRedis\nstart MorvaneRedis\nquery Morvane\nregister Morvane\nstart Morvane\n");
  const std::string ini = (dist_ / "mysql8.0" / "my.ini").string();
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
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("MySQL创建用户 root 密码:([a-zA-Z0-9]{12}) 和 morvane_user 密码:([a-zA-Z0-9]{12})\n")))
      << run.out;
  const std::string root_password = m[1], user_password = m[2];
  const std::string sql = Contents(root_ / "client.sql");
  EXPECT_TRUE(Has(sql, "    ALTER USER 'root'@'localhost' IDENTIFIED BY '" + root_password + "';\n")) << sql;
  EXPECT_TRUE(Has(sql, "IDENTIFIED BY '" + user_password + "'")) << sql;
  EXPECT_TRUE(Has(sql, "CREATE DATABASE IF NOT EXISTS `morvane` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"));
  const std::string tools = Contents(root_ / "tools.log");
  EXPECT_FALSE(Has(tools, root_password) || Has(tools, user_password)) << "no password on a command line";
  EXPECT_EQ(Contents(dist_ / "mysql-password.log"),
            "MySQL 密码信息:\nRoot 用户: root\nRoot 密码: " + root_password +
                "\nMorvane 数据库: morvane\nMorvane 用户: morvane_user\nMorvane 密码: " + user_password + "\n");
  EXPECT_EQ(Mode(dist_ / "mysql-password.log"), 0600u);

  // The server: its configuration from the template, its install command.
  const std::string config = Contents(dist_ / "morvane" / "config.yaml");
  EXPECT_TRUE(Has(config, "  password: \"" + user_password + "\"\n")) << config;
  EXPECT_TRUE(Has(config, "  username: \"morvane_user\"\n"));
  EXPECT_FALSE(Has(config, "{mysql.") || Has(config, "{redis."));
  EXPECT_EQ(Mode(dist_ / "morvane" / "config.yaml"), 0600u);
  EXPECT_TRUE(Has(tools, "morvane install en -y in " + (dist_ / "morvane").string() + "\n")) << tools;
  EXPECT_TRUE(Has(run.out, "\n=== 安装完成 ===\n"));
  EXPECT_TRUE(Has(run.out, "Administrator account: admin password: S3cret\n\n")) << run.out;

  // The log: every line stamped, the credentials never in it.
  const std::string log = Contents(dist_ / "install.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] === Morvane 自动安装程序 ===\n")))
      << log;
  EXPECT_FALSE(Has(log, root_password) || Has(log, user_password) || Has(log, "S3cret"));

  // A second run stops at the lock file, after the first run's lines.
  Outcome again = Run("install", "");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "错误: morvane/install.lock 文件存在，请先手动删除。注意：重新安装将会导致数据库删除和重建！\n");
  const std::string log2 = Contents(dist_ / "install.log");
  EXPECT_EQ(log2.rfind(log, 0), 0u);
  EXPECT_TRUE(Has(log2.substr(log.size()), "] [ERROR] morvane/install.lock 文件存在"));

  // A server run by hand is ended by its PID file; another program of the
  // same name that it does not name keeps running.
  fs::create_directories(root_ / "elsewhere");
  fs::copy_file("/bin/sleep", root_ / "elsewhere" / "morvane");
  std::vector<pid_t> servers;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      const std::string p = (root_ / "elsewhere" / "morvane").string();
      ::execl(p.c_str(), p.c_str(), "60", nullptr);
      ::_exit(127);
    }
    servers.push_back(pid);
  }
  std::ofstream(dist_ / "morvane" / "morvane.pid") << servers[0];
  std::string unused;
  for (int i = 0; i < 100 && platform::ProcessProgram(servers[0], unused).find("elsewhere") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The operator keeps the database's data.
  Outcome removed = Run("uninstall", "n\n");
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(removed.out, "=== Morvane 卸载程序 ===\nMySQL 服务已卸载\nRedis 服务已卸载\nMorvane 服务已卸载\n"
                         "是否删除 MySQL 数据目录 " + (dist_ / "mysql8.0" / "data").string() +
                             " (其中的数据将全部丢失)? [y/n]: 已保留 MySQL 数据目录: " +
                             (dist_ / "mysql8.0" / "data").string() + "\n残留文件已清理\n\n=== 卸载完成 ===\n");
  int raw = 0;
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
  EXPECT_TRUE(Has(refused.err, "错误: 安装 MySQL 失败: MySQL 初始化失败: 数据目录 ")) << refused.err;

  // A second uninstall: nothing left but the data, which goes now.
  Outcome second = Run("uninstall", "y\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(Has(second.out, "MySQL 服务已卸载\nRedis 服务已卸载\nMorvane 服务已卸载\ntaskkill failed: failed to read PID file"))
      << second.out;
  EXPECT_TRUE(Has(second.out, "残留文件已清理\n"));
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "data"));
}

// A run where the services and the configuration exist: a question each, in
// the order database, cache, configuration, server.
TEST_F(Distribution, AsksBeforeReplacing) {
  ASSERT_EQ(Run("install", "").status, 0);
  fs::remove(dist_ / "morvane" / "install.lock");
  std::ofstream(dist_ / "morvane" / "config.yaml", std::ios::app) << "# changed by hand\n";
  std::ofstream(dist_ / "mysql8.0" / "data" / "mysql" / "table") << "old data";

  // Database: yes; cache: no; configuration: keep; server: yes.
  Outcome run = Run("install", "y\nn\nn\ny\n");
  EXPECT_EQ(run.status, 0) << "keeping the cache service is the operator's choice\n" << run.out << run.err;
  std::regex questions("[\\s\\S]*MorvaneMysql8 服务\n是否删除并重新安装 MySQL 服务\\? \\[y/n\\]: [\\s\\S]*"
                       "MorvaneRedis 服务\n是否删除并重新安装 Redis 服务\\? \\[y/n\\]: [\\s\\S]*"
                       "config.yaml 已存在, 是否用新生成的配置替换它\\? \\[y/n\\]: [\\s\\S]*"
                       "Morvane 服务\n是否删除并重新安装 Morvane 服务\\? \\[y/n\\]: [\\s\\S]*");
  EXPECT_TRUE(std::regex_match(run.out, questions)) << run.out;
  EXPECT_TRUE(Has(run.err, "错误: 安装 Redis 失败: 用户取消 Redis 安装\n")) << run.err;

  // The old data are kept aside with a time stamp, and the log says where.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dist_ / "mysql8.0"))
    if (e.path().filename().string().rfind("data.", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex("data\\.\\d{8}-\\d{6}")));
  EXPECT_EQ(Contents(aside[0] / "mysql" / "table"), "old data");
  EXPECT_TRUE(Has(Contents(dist_ / "install.log"), "原 MySQL 数据目录已移至: " + aside[0].string()));

  // The hand-made configuration stays, with the new database password; the
  // new one is beside it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("morvane_user 密码:([a-zA-Z0-9]{12})")));
  const std::string kept = Contents(dist_ / "morvane" / "config.yaml");
  EXPECT_TRUE(Has(kept, "# changed by hand\n"));
  EXPECT_TRUE(Has(kept, "  password: \"" + std::string(m[1]) + "\"\n")) << kept;
  EXPECT_TRUE(Has(Contents(dist_ / "morvane" / "config.yaml.new"), "  password: \"" + std::string(m[1]) + "\"\n"));
  EXPECT_EQ(Calls().substr(Calls().find("query MorvaneMysql8", 10)),
            "query MorvaneMysql8\nstop MorvaneMysql8\nremove MorvaneMysql8\nregister MorvaneMysql8\nstart MorvaneMysql8\n"
            "query MorvaneRedis\nquery Morvane\nstop Morvane\nremove Morvane\nregister Morvane\nstart Morvane\n");

  // The end of input answers no: the database service stays and the run ends.
  fs::remove(dist_ / "morvane" / "install.lock");
  Outcome cancelled = Run("install", "");
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_TRUE(Has(cancelled.err, "错误: 安装 MySQL 失败: 用户取消 MySQL 安装\n")) << cancelled.err;
}

TEST_F(Distribution, AFailedStepEndsTheRunAndNamesIt) {
  struct Case {
    std::string label;
    std::function<void()> arrange;
    int status;
    std::vector<std::string> err;  // parts of standard error
    std::vector<std::string> out;  // parts of standard output
  };
  const std::string escaping = MakeZip({{"mysql-8.0.28-winx64/../../../escaped", "x"}});
  test::FakeHttp source(ArchiveSource(escaping));
  const std::vector<Case> cases = {
      {"server install fails", [&] { std::ofstream(dist_ / "morvane" / "fail-install"); }, 1,
       {"错误: 安装 Morvane 失败: 执行 morvane 安装失败: exit status 1\n"}, {"The database already holds tables\n"}},
      {"database statements fail", [&] { std::ofstream(root_ / "fail-client"); }, 1,
       {"错误: 安装 MySQL 失败: 创建数据库和用户失败: 执行 SQL 命令失败: exit status 1, 错误输出: ERROR 1045: access denied\n"},
       {}},
      {"no database template", [&] { fs::remove(dist_ / "my.ini.template"); }, 1,
       {"错误: 安装 MySQL 失败: mysql模板文件不存在\n"}, {}},
      {"an archive with an escaping entry",
       [&] {
         WriteSettings("archive:\n  size: " + std::to_string(escaping.size()) + "\n  sha256: " + Sha256(escaping) +
                       "\n  sources: [" + source.BaseUrl() + "/a.zip]\n");
       },
       1, {"错误: 安装 MySQL 失败: MySQL 文件夹 "}, {"解压失败: 非法文件路径: "}},
      {"no cache configuration", [&] { fs::remove(dist_ / "redis" / "redis.windows.conf"); }, 1,
       {"错误: 安装 Redis 失败: 安装 Redis 服务失败: ", "错误: \n=== 安装未完成: 以下步骤失败: 安装 Redis ===\n"},
       {"Administrator account: admin"}},
      {"the log cannot be written", [&] { fs::create_directories(dist_ / "install.log"); }, 1, {},
       {"无法初始化日志文件: 无法创建日志文件: open install.log: Is a directory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    fs::remove_all(root_);
    SetUp();
    c.arrange();
    Outcome run = Run("install", "");
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& part : c.err) EXPECT_TRUE(Has(run.err, part)) << run.err;
    for (const std::string& part : c.out) EXPECT_TRUE(Has(run.out, part)) << run.out;
    EXPECT_FALSE(fs::exists(root_ / "escaped"));
  }
}

TEST_F(Distribution, UninstallerAsksForAdministratorRights) {
  const std::string record = (root_ / "elevate.log").string();
  WriteScript(root_ / "bin" / "elevate", "echo \"$*\" > '" + record + "'\nexec \"$@\"\n");
  Outcome elevated = Run("uninstall", "", {{"MORVANE_ASSUME_ADMIN", "0"}, {"MORVANE_ELEVATE", (root_ / "bin/elevate").string()}});
  EXPECT_EQ(elevated.status, 0);
  EXPECT_EQ(Contents(record), test::BuiltProgram("uninstall").string() + "\n");
  EXPECT_TRUE(Has(elevated.out, "=== Morvane 卸载程序 ===\n")) << "the copy with the rights did the work";

  WriteScript(root_ / "bin" / "refuse", "echo 'sudo: a password is required' >&2\nexit 1\n");
  Outcome refused = Run("uninstall", "", {{"MORVANE_ASSUME_ADMIN", "0"}, {"MORVANE_ELEVATE", (root_ / "bin/refuse").string()}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "无法以管理员身份运行: 错误代码 1, exit status 1\n");
}

// The real thing: this system's MariaDB and Redis and the real server, run by
// the fake service manager as a service manager runs them; the installed
// server answers over HTTP; the uninstaller ends all three.
TEST_F(Distribution, InstallsTheRealServersAndTheServer) {
  const unsigned short http = test::FreeLoopbackPort(), mcp = test::FreeLoopbackPort();
  settings_ = "mysql:\n  port: " + std::to_string(test::FreeLoopbackPort()) + "\nredis:\n  port: " + std::to_string(test::FreeLoopbackPort()) +
              "\nserver:\n  language: en\n";
  WriteSettings("");
  const fs::path server = dist_ / "morvane";
  fs::remove(server / "morvane");
  fs::create_hard_link(test::BuiltProgram("morvane"), server / "morvane");
  fs::create_directory_symlink(test::SourceRoot() / "resource", server / "resource");
  std::string tpl = Contents(server / "config.tpl.yaml");
  tpl = std::regex_replace(tpl, std::regex("8888"), std::to_string(http));
  tpl = std::regex_replace(tpl, std::regex("port: 8080"), "port: " + std::to_string(mcp));
  std::ofstream(server / "config.tpl.yaml") << tpl;

  Outcome run = Run("install", "", {{"MORVANE_SERVICE_FAKE_RUN", "1"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err << Contents(dist_ / "mysql8.0" / "mysqld.err")
                           << Contents(root_ / "services" / "morvane.out");
  EXPECT_TRUE(fs::exists(server / "install.lock"));
  const int server_pid = static_cast<int>(Service("morvane").at("pid").as_int64());
  const int database_pid = static_cast<int>(Service("morvanemysql8").at("pid").as_int64());
  const int cache_pid = static_cast<int>(Service("morvaneredis").at("pid").as_int64());
  for (int pid : {server_pid, database_pid, cache_pid}) EXPECT_TRUE(platform::ProcessRunning(pid)) << pid;

  // The installed server serves from the database the installer made.
  std::string answer;
  for (int i = 0; i < 100 && answer.empty(); ++i) {
    platform::RunResult r = platform::RunProgram(
        {"curl", "-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(http) + "/api/v2/passport/settings/basic"});
    if (r.ok()) answer = r.out;
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Has(answer, "\"ret\":200")) << answer << Contents(root_ / "services" / "morvane.out");
  // The database's root account has a password now, and no other root account.
  platform::RunResult root = platform::RunProgram({"/usr/bin/mariadb", "--no-defaults", "--protocol=TCP", "-h",
                                                   "127.0.0.1", "-P" + std::regex_replace(settings_, std::regex("[\\s\\S]*mysql:\n  port: (\\d+)[\\s\\S]*"), "$1"),
                                                   "-u", "root", "-e", "SELECT 1"});
  EXPECT_FALSE(root.ok()) << "root over TCP without a password: " << root.out;

  Outcome removed = Run("uninstall", "y\n", {{"MORVANE_SERVICE_FAKE_RUN", "1"}});
  EXPECT_EQ(removed.status, 0) << removed.out;
  for (int pid : {server_pid, database_pid, cache_pid}) EXPECT_FALSE(platform::ProcessRunning(pid)) << pid;
  EXPECT_FALSE(fs::exists(dist_ / "mysql8.0" / "data"));
  EXPECT_FALSE(fs::exists(server / "install.lock"));
}

}  // namespace
}  // namespace morvane::install_test
