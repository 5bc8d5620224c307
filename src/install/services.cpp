/*
 * Turns the distribution folder into installed services, one step per function. A step returns at
 * its first failure with one error text and does not undo what it did before. The steps share an
 * InstallRun, whose passwords must be filled before installMySQL: it sets them on the database
 * accounts and saves them, and updateMorvaneConfig writes the same ones into the server's
 * configuration. Service steps ask about an existing service, fill a ServiceSpec and register it.
 * Configuration edits work on text lines, so the operator's comments and layout survive.
 */
#include "install/services.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/run_program.hpp"
#include "platform/service_files.hpp"

namespace morvane::install {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: one backslash becomes two and no more. `from` must not be empty, as an empty
// text is found at every position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The name of a line that opens a top-level section ("name:" at the line's
// start), empty for any other line.
std::string SectionName(const std::string& line) {
  // Only letters, digits and underscores may stand before the colon: "mysql:" gives mysql, while
  // "my-sql:" and an indented "  path:" give nothing.
  if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_')) return "";
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  for (std::size_t i = 0; i < colon; ++i)
    if (!(std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) return "";
  return line.substr(0, colon);
}

// A final newline adds no empty line: "a\n\nb\n" gives a, an empty line and b, and an empty text
// gives no lines. Newlines are dropped, so callers put them back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The question before an existing service is replaced: no cancels the step,
// yes stops and removes the old service.
struct Replacement {
  const char* service;
  const char* prompt;
  const char* cancel;
  const char* delete_failed;
};
constexpr Replacement kMysqlReplacement{kMysqlService, "是否删除并重新安装 MySQL 服务?", "用户取消 MySQL 安装",
                                        "删除现有 MySQL 服务失败: "};
constexpr Replacement kRedisReplacement{kRedisService, "是否删除并重新安装 Redis 服务?", "用户取消 Redis 安装",
                                        "删除现有 Redis 服务失败: "};
constexpr Replacement kServerReplacement{kServerService, "是否删除并重新安装 Morvane 服务?",
                                         "用户取消 Morvane 安装", "删除现有 Morvane 服务失败: "};

// Asks when the service exists; `replaced` tells whether an old one was removed.
StepResult AskToReplace(InstallRun& run, const Replacement& r, bool* replaced = nullptr) {
  if (replaced) *replaced = false;
  platform::ServiceStatus status = run.manager->Query(r.service);
  if (status.error) return {std::string(r.delete_failed) + *status.error};
  if (!status.exists) return {};
  run.log->Message("检测到已存在 " + std::string(r.service) + " 服务");
  // A refusal also fills the error text, so the callers' test of the result ends their step; the
  // cancelled flag tells it from a failure.
  if (!askForConfirmation(r.prompt, *run.in, run.log->out())) return {std::string(r.cancel), true};
  if (auto e = stopAndDeleteService(*run.manager, r.service, run.log->out())) return {r.delete_failed + *e};
  if (replaced) *replaced = true;
  return {};
}

// Moves the folder aside as "<folder>.<time stamp>" (with a counter when that
// is taken); returns the new path.
std::optional<std::string> MoveAside(const std::string& folder, std::string& moved) {
  std::string target = folder + "." + LocalTime("%Y%m%d-%H%M%S");
  std::error_code ec;
  // A taken name gets -2, then -3 and so on, after a freshly read time. An error of the check
  // counts as a free name, and the rename then decides.
  for (int n = 2; fs::exists(target, ec); ++n) target = folder + "." + LocalTime("%Y%m%d-%H%M%S") + "-" + std::to_string(n);
  fs::rename(folder, target, ec);
  if (ec) return ec.message();
  moved = target;
  return std::nullopt;
}

bool PortAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Database servers refuse to run as root unless told to.
std::vector<std::string> AsRoot(std::vector<std::string> argv) {
  // Appended at the end, because the database programs accept --defaults-file only as their first
  // option.
  if (::geteuid() == 0) argv.push_back("--user=root");
  return argv;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost.localdomain";
  return name;
}

// A text literal of SQL: apostrophes and backslashes doubled.
std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// Goes both into my.ini for the server and onto the client's command line; the two must agree, or
// createDatabaseAndUser finds no server.
std::string MySqlSocket(const std::string& folder) { return folder + "/bin/mysql.sock"; }

}  // namespace

// Draws one random byte per try and keeps or drops it. A length of zero or less gives an empty
// password, which looks the same as a failure of the random source.
std::string generateRandomPassword(int length) {
  // 62 characters, a at index 0 and 9 at index 61. Byte 61 gives 9, byte 62 gives a again, byte
  // 247 gives 9, and 250 is drawn anew.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string password;
  while (static_cast<int>(password.size()) < length) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return "";
    // 248 = 4 × 62: the bytes above it are drawn again, so that each
    // character is equally likely.
    if (byte < 248) password += kAlphabet[byte % 62];
  }
  return password;
}

// Walks the text once and copies what stands between the actions, so braces in a filled-in value
// are not read as an action. With Port set to 3306, "port={{ .Port }}" becomes "port=3306". After
// an error `out` may hold part of the text and must not be used; parse_error separates a malformed
// action from an unknown field.
std::optional<std::string> FillTemplate(const std::string& text, const std::vector<TemplateField>& fields,
                                        std::string& out, bool& parse_error) {
  out.clear();
  parse_error = false;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find("{{", at);
    if (open == std::string::npos) break;
    std::size_t close = text.find("}}", open);
    if (close == std::string::npos) {
      parse_error = true;
      return "template: mysqlConfig: unclosed action";
    }
    std::string action = Trimmed(text.substr(open + 2, close - open - 2));
    action.erase(0, action.find_first_not_of(' '));
    // Just a dot and one name are understood. A second dot, a space or a tab inside, as in
    // "{{.A.B}}" or "{{if .A}}", is refused rather than passed through to the configuration.
    if (action.size() < 2 || action[0] != '.' || action.find_first_of(" \t.", 1) != std::string::npos) {
      parse_error = true;
      return "template: mysqlConfig: unexpected \"" + action + "\" in command";
    }
    out += text.substr(at, open - at);
    const TemplateField* field = nullptr;
    for (const TemplateField& f : fields)
      if (f.name == action.substr(1)) field = &f;
    if (field == nullptr) return "template: mysqlConfig: can't evaluate field " + action.substr(1);
    out += field->value;
    at = close + 2;
  }
  out += text.substr(at);
  return std::nullopt;
}

// Stops at the first miss in the listed order. The language setting is part of a file name, so a
// language without its file shows up here. A folder in place of a file, or a path that cannot be
// examined, counts as missing too.
std::optional<std::string> MissingDistributionFile(const std::string& folder, const InstallSettings& settings) {
  const std::string files[] = {"my.ini.template",
                               "redis/redis.windows.conf",
                               std::string("morvane/") + kServerProgram,
                               "morvane/config.tpl.yaml",
                               "morvane/resource/lang/" + settings.language + ".toml",
                               "morvane/resource/access_policy/model.conf",
                               "morvane/resource/access_policy/policy.csv"};
  for (const std::string& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(folder) / file, ec)) return file;
  }
  return std::nullopt;
}

// The failure of Stop is only printed; the result of Remove alone decides whether the caller may
// go on.
std::optional<std::string> stopAndDeleteService(platform::ServiceManager& manager, const std::string& name,
                                                std::ostream& out) {
  if (auto e = manager.Stop(name)) out << *e << "\n" << std::flush;
  return manager.Remove(name);
}

std::optional<std::string> startService(InstallRun& run, const std::string& name) { return run.manager->Start(name); }

// The order matters: my.ini must exist before the initialisation and the service use it, the data
// folder must be initialised before the server starts, and the accounts need a server that
// answers. A failure half-way leaves the earlier results in place, such as the registered service.
StepResult installMySQL(InstallRun& run, const std::string& folder) {
  run.log->Message("\n=== 安装 MySQL 8.0 ===");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {"MySQL 文件夹 " + folder + " 不存在"};
  bool replaced = false;
  if (StepResult r = AskToReplace(run, kMysqlReplacement, &replaced)) return r;
  const std::string data = folder + "/data";
  // Without this move the check before the initialisation would refuse the old service's non-empty
  // folder. Non-empty data found without an old service are left where they are and end the step
  // there.
  if (replaced && fs::exists(data, ec)) {
    // The old service's data are kept aside, never deleted.
    std::string moved;
    if (auto e = MoveAside(data, moved)) return {"移动原 MySQL 数据目录失败: " + *e};
    run.log->Message("原 MySQL 数据目录已移至: " + moved);
  }
  // Nothing is drawn here: the passwords come in with `run`, and the line only reports them.
  run.log->Message("已生成 MySQL root 密码和 morvane 用户密码");

  const std::string template_path = Join(run.work_dir, "my.ini.template");
  if (!fs::exists(template_path, ec)) return {"mysql模板文件不存在"};
  std::optional<std::string> text = platform::service_files::ReadFile(template_path);
  if (!text) return {"读取模板文件失败: cannot read " + template_path};
  std::string ini;
  bool parse_error = false;
  if (auto e = FillTemplate(*text,
                            {{"Basedir", folder},
                             {"Socket", MySqlSocket(folder)},
                             {"Port", std::to_string(run.settings.mysql_port)}},
                            ini, parse_error))
    return {(parse_error ? "解析模板失败: " : "模板替换失败: ") + *e};
  const std::string ini_path = folder + "/my.ini";
  // The socket path written into my.ini lies in this folder, and the server does not make the
  // folder itself.
  fs::create_directories(folder + "/bin", ec);
  if (auto e = platform::service_files::WriteFile(ini_path, ini, 0644)) return {"创建 my.ini 失败: " + *e};
  run.log->Message("已生成 MySQL 配置文件: " + ini_path);

  platform::ServiceSpec spec;
  spec.name = kMysqlService;
  spec.display_name = kMysqlService;
  spec.start_type = platform::StartType::kAutomatic;
  spec.command = AsRoot({run.settings.mysql_server, "--defaults-file=" + ini_path});
  spec.working_directory = folder;
  spec.restart_on_failure = true;
  if (auto e = run.manager->Register(spec)) return {"安装 MySQL 服务失败: " + *e};
  run.log->Message("MySQL 服务安装成功");

  // A data folder left from an earlier installation is not initialised again.
  if (fs::exists(data, ec) && !fs::is_empty(data, ec))
    return {"MySQL 初始化失败: 数据目录 " + data +
            " 已存在且不为空 (an earlier installation's data: move it away or run the uninstaller first)"};
  // The normal method creates root without a password, which createDatabaseAndUser relies on for
  // its sign-in before it sets one. The initialisation reads the same my.ini as the service, so
  // both work with the same settings.
  platform::RunResult init = platform::RunProgram(AsRoot({run.settings.mysql_install_db, "--defaults-file=" + ini_path,
                                                          "--auth-root-authentication-method=normal", "--skip-test-db"}));
  if (!init.ok()) return {"MySQL 初始化失败: " + init.error + ": " + Trimmed(init.err.empty() ? init.out : init.err)};
  run.log->Message("MySQL 初始化成功");

  if (auto e = startService(run, kMysqlService)) return {"启动 MySQL 服务失败: " + *e};
  run.log->Message("MySQL 服务启动成功");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.settings.mysql_wait_seconds);
  // Each failed try is followed by a pause of 100 ms. Reaching the deadline is no error in itself:
  // the step goes on, and the sign-in below reports a server that is still not up. With a wait of
  // 0 seconds the port is tried once.
  while (!PortAnswers(run.settings.mysql_port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  if (auto e = createDatabaseAndUser(run, folder)) return {"创建数据库和用户失败: " + *e};
  run.log->Message("数据库和用户创建成功");
  // The file goes beside the database folder, not into it: "/srv/dist/mysql8.0" gives "/srv/dist".
  // A slash at the end of `folder` would make the parent the folder itself.
  if (auto e = savePasswordsToFile(run, fs::path(folder).parent_path().string())) return {"保存密码文件失败: " + *e};
  run.log->Message("密码已保存到文件");
  run.log->Message("MySQL 安装完成");
  return {};
}

// Signs in as root without a password, so it needs a server whose root has none yet. All
// statements go through one session, which stays signed in after ALTER USER has changed root's
// password; the client stops at the first statement that fails.
std::optional<std::string> createDatabaseAndUser(InstallRun& run, const std::string& folder) {
  // The accounts are local: root signs in over the server's socket, the
  // server's accounts from 127.0.0.1 over TCP. The statements (with the
  // passwords) go to the client's standard input, never on its command line.
  const std::string user = std::string("'") + kDatabaseUser + "'@'127.0.0.1'";
  // The passwords are placed between apostrophes as they are, so they must hold no apostrophe or
  // backslash; the letters and digits of generateRandomPassword meet this. On a machine named
  // localhost the host part is left out of DROP USER, since it would remove 'root'@'localhost',
  // the account whose password was just set.
  const std::string sql = std::string("\n") + "    CREATE DATABASE IF NOT EXISTS `" + kDatabase +
                          "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n" +
                          "    ALTER USER 'root'@'localhost' IDENTIFIED BY '" + run.root_password + "';\n" +
                          // The new server's other root accounts (over TCP and by the
                          // machine's name) have no password: they go.
                          "    DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1'" +
                          (HostName() == "localhost" ? std::string() : ", 'root'@" + SqlText(HostName())) + ";\n" +
                          "    CREATE USER IF NOT EXISTS " + user + " IDENTIFIED BY '" + run.user_password + "';\n" +
                          // The server's account may hand the rights of its own database
                          // on, which the report account's grants need at every start,
                          // and nothing more: it may not create or change accounts.
                          "    GRANT ALL PRIVILEGES ON `" + kDatabase + "`.* TO " + user + " WITH GRANT OPTION;\n" +
                          // The report account, without any right: the server grants it
                          // the columns that reports read.
                          "    CREATE USER IF NOT EXISTS '" + kReportUser + "'@'127.0.0.1' IDENTIFIED BY '" +
                          run.report_password + "';\n" + "    FLUSH PRIVILEGES;\n";
  platform::RunOptions options;
  options.input = sql;
  platform::RunResult r =
      platform::RunProgram({run.settings.mysql_client, "--no-defaults", "--socket=" + MySqlSocket(folder), "-u", "root",
                            "-P" + std::to_string(run.settings.mysql_port)},
                           options);
  if (!r.ok()) return "执行 SQL 命令失败: " + r.error + ", 错误输出: " + r.err;
  return std::nullopt;
}

// Saves the passwords that the accounts were given, so it runs after createDatabaseAndUser. The
// log receives the path only.
std::optional<std::string> savePasswordsToFile(InstallRun& run, const std::string& folder) {
  const std::string path = Join(folder, kPasswordFile);
  run.log->Message("正在保存密码信息到文件: " + path);
  std::string text = "MySQL 密码信息:\nRoot 用户: root\nRoot 密码: " + run.root_password +
                     "\nMorvane 数据库: " + kDatabase + "\nMorvane 用户: " + kDatabaseUser +
                     "\nMorvane 密码: " + run.user_password + "\n报表用户: " + kReportUser +
                     "\n报表密码: " + run.report_password + "\n";
  // Readable by the owner only: it holds the database's passwords.
  return platform::service_files::WriteFile(path, text, 0600);
}

StepResult installRedis(InstallRun& run, const std::string& folder) {
  run.log->Message("\n=== 安装 Redis 3.0 ===");
  if (StepResult r = AskToReplace(run, kRedisReplacement)) return r;
  const std::string conf = folder + "/redis.windows.conf";
  std::error_code ec;
  // Both files are checked before Register, so that no service is registered that could not start
  // for want of them.
  if (!fs::is_regular_file(conf, ec)) return {"安装 Redis 服务失败: " + conf + " does not exist"};
  if (!fs::is_regular_file(run.settings.redis_server, ec))
    return {"安装 Redis 服务失败: the cache's program " + run.settings.redis_server + " does not exist"};
  platform::ServiceSpec spec;
  spec.name = kRedisService;
  spec.display_name = kRedisService;
  spec.start_type = platform::StartType::kAutomatic;
  // Options behind the configuration file override it, so the port of the settings wins.
  // updateMorvaneConfig writes the same port into the server's redis address.
  spec.command = {run.settings.redis_server, conf, "--port", std::to_string(run.settings.redis_port)};
  spec.working_directory = folder;
  spec.restart_on_failure = true;
  if (auto e = run.manager->Register(spec)) return {"安装 Redis 服务失败: " + *e};
  run.log->Message("Redis 服务安装成功");
  if (auto e = startService(run, kRedisService)) return {"启动 Redis 服务失败: " + *e};
  run.log->Message("Redis 服务启动成功");
  run.log->Message("Redis 安装完成");
  return {};
}

// Edits lines instead of parsing and writing YAML again, so comments and order survive. With
// section mysql, key dbname and value morvane, the line "  dbname: old" becomes "  dbname:
// "morvane"". The value must be a single line, since only backslashes and quotes are escaped.
std::string SetYamlValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value) {
  // Backslashes are doubled first; in the other order the backslash put before a quote would be
  // doubled as well, and the quote would end the text.
  const std::string quoted = "\"" + ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "\"", "\\\"") + "\"";
  std::vector<std::string> lines = Lines(text);
  std::size_t head = lines.size();
  for (std::size_t i = 0; i < lines.size() && head == lines.size(); ++i)
    if (lines[i].rfind(section + ":", 0) == 0) head = i;
  if (head == lines.size()) {
    lines.push_back(section + ":");
    lines.push_back("  " + key + ": " + quoted);
  } else {
    std::size_t i = head + 1;
    std::size_t found = lines.size();
    std::string indent = "  ";
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      // A line at the left edge ends the section unless it is a comment, so a key of the same name
      // in another section is not matched.
      if (!l.empty() && l[0] != ' ' && l[0] != '\t' && l[0] != '#') break;  // the next section
      std::size_t b = l.find_first_not_of(" \t");
      if (b == std::string::npos || l[b] == '#') continue;
      indent = l.substr(0, b);
      // The colon belongs to the comparison, so path does not match path_prefix. Of several
      // matches the last one is kept.
      if (l.compare(b, key.size() + 1, key + ":") == 0) found = i;
    }
    if (found != lines.size()) {
      lines[found] = indent + key + ": " + quoted;
    } else {
      lines.insert(lines.begin() + static_cast<long>(head) + 1, indent + key + ": " + quoted);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Compares section names only: a section that is present but lacks a key is not completed. With
// mysql in `kept` and mysql and redis in `generated`, just the redis lines are appended. A section
// whose head is commented out counts as lacking.
std::string AddMissingSections(const std::string& kept, const std::string& generated) {
  std::vector<std::string> present;
  for (const std::string& line : Lines(kept))
    if (std::string name = SectionName(line); !name.empty()) present.push_back(name);
  std::string out = kept;
  // Without this newline the first added head would be glued to the last kept line.
  if (!out.empty() && out.back() != '\n') out += '\n';
  bool copying = false;
  for (const std::string& line : Lines(generated)) {
    const std::string name = SectionName(line);
    if (!name.empty()) {
      // The decision holds for the indented and empty lines that follow, up to the next head.
      copying = std::find(present.begin(), present.end(), name) == present.end();
    } else if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      copying = false;  // a comment or other line between sections
    }
    if (copying) out += line + "\n";
  }
  return out;
}

// Fills the placeholders of the template and writes config.yaml, or, when the operator keeps an
// existing file, updates that one. The accounts must have been created with the passwords held in
// `run`, or the server cannot sign in.
StepResult updateMorvaneConfig(InstallRun& run, const std::string& folder) {
  run.log->Message("\n=== 更新 Morvane 配置 ===");
  std::optional<std::string> text = platform::service_files::ReadFile(Join(folder, "config.tpl.yaml"));
  if (!text) return {"读取 config.yaml 失败: cannot read " + Join(folder, "config.tpl.yaml")};
  const std::string mysql_path = "127.0.0.1:" + std::to_string(run.settings.mysql_port);
  const std::string redis_addr = "127.0.0.1:" + std::to_string(run.settings.redis_port);
  const std::pair<const char*, std::string> values[] = {{"{mysql.path}", mysql_path},
                                                        {"{mysql.dbname}", kDatabase},
                                                        {"{mysql.username}", kDatabaseUser},
                                                        {"{mysql.password}", run.user_password},
                                                        {"{redis.addr}", redis_addr},
                                                        {"{report_db.username}", kReportUser},
                                                        {"{report_db.password}", run.report_password}};
  std::string config = *text;
  for (const auto& [placeholder, value] : values) config = ReplaceAll(config, placeholder, value);

  // The configuration holds the database's password: owner only.
  const std::string path = Join(folder, "config.yaml");
  std::error_code ec;
  if (fs::exists(path, ec) &&
      !askForConfirmation("config.yaml 已存在, 是否用新生成的配置替换它?", *run.in, run.log->out())) {
    // The operator's file stays, with the connection values of the database
    // and cache just set up; the whole new file is written beside it.
    std::optional<std::string> existing = platform::service_files::ReadFile(path);
    if (!existing) return {"读取 config.yaml 失败: cannot read " + path};
    // The lacking sections are added before the values are set. An older file without report_db
    // thus gets the whole section, where SetYamlValue alone would append one with nothing but the
    // two keys.
    std::string kept = AddMissingSections(*existing, config);
    kept = SetYamlValue(kept, "mysql", "path", mysql_path);
    kept = SetYamlValue(kept, "mysql", "dbname", kDatabase);
    kept = SetYamlValue(kept, "mysql", "username", kDatabaseUser);
    kept = SetYamlValue(kept, "mysql", "password", run.user_password);
    kept = SetYamlValue(kept, "redis", "addr", redis_addr);
    kept = SetYamlValue(kept, "report_db", "username", kReportUser);
    kept = SetYamlValue(kept, "report_db", "password", run.report_password);
    // Written first, so that a failure here leaves the operator's config.yaml as it was.
    if (auto e = platform::service_files::WriteFile(path + ".new", config, 0600)) return {"写入 config.yaml 失败: " + *e};
    if (auto e = platform::service_files::WriteFile(path, kept, 0600)) return {"写入 config.yaml 失败: " + *e};
    run.log->Message("已保留现有的 config.yaml (只更新了数据库和 Redis 的连接), 新生成的配置已写入 " + path + ".new");
  } else if (auto e = platform::service_files::WriteFile(path, config, 0600)) {
    return {"写入 config.yaml 失败: " + *e};
  }
  run.log->Message("Morvane 配置更新完成");
  return {};
}

StepResult installMorvane(InstallRun& run, const std::string& folder) {
  run.log->Message("\n=== 安装 Morvane ===");
  std::error_code ec;
  // This changes the directory of the whole process. `folder` must be absolute, since a relative
  // one would afterwards be resolved from inside itself.
  fs::current_path(folder, ec);
  if (ec) return {"切换到morvane目录失败: " + ec.message()};
  platform::RunOptions options;
  options.working_directory = folder;
  options.capture = false;
  platform::RunResult r =
      platform::RunProgram({Join(folder, kServerProgram), "install", run.settings.language, "-y"}, options);
  if (!r.ok()) return {"执行 morvane 安装失败: " + r.error};
  run.log->Message("Morvane 安装完成");
  return {};
}

// Registers the service without starting it, unlike the database and cache steps.
StepResult installMorvaneService(InstallRun& run, const std::string& folder) {
  run.log->Message("\n=== 安装 Morvane 服务 ===");
  if (StepResult r = AskToReplace(run, kServerReplacement)) return r;
  platform::ServiceSpec spec;
  spec.name = kServerService;
  spec.display_name = kServerDisplayName;
  spec.start_type = platform::StartType::kAutomatic;
  // The second argument names the file that updateMorvaneConfig wrote, so both steps must be given
  // the same folder.
  spec.command = {Join(folder, kServerProgram), "-c=" + Join(folder, "config.yaml")};
  spec.working_directory = folder;
  spec.reports_state = true;
  // The server comes up after the database and the cache, and with them.
  spec.wants = {kMysqlService, kRedisService};
  spec.restart_on_failure = true;
  run.log->out() << "create service " << kServerService << ": " << platform::UnitCommandLine(spec.command)
                 << " start=auto\n"
                 << std::flush;
  if (auto e = run.manager->Register(spec)) return {"Morvane 服务安装失败:" + *e};
  run.log->Message("Morvane 服务安装完成");
  return {};
}

}  // namespace morvane::install
