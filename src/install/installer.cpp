/*
 * Installs the database, Redis and the server, and removes them again. RunInstaller fills an
 * InstallRun with passwords, settings, log and service manager and hands it from step to step. A
 * failure in the database, the server's configuration or its install command ends the run, while
 * failures around Redis and the server's service are collected in a list that decides the exit
 * code. RunUninstaller prints each failure and goes on: services first, then the server process,
 * then the leftover files.
 */
#include "install/installer.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "install/download.hpp"
#include "install/services.hpp"
#include "platform/elevation.hpp"
#include "platform/process.hpp"
#include "platform/service_files.hpp"

namespace morvane::install {
namespace {

namespace fs = std::filesystem;

// Relative, so it is found only while the distribution folder is the working folder;
// RunUninstaller does not change that folder.
constexpr const char* kServerPidFile = "morvane/morvane.pid";

// One service: stopped when it runs (the outcome is shown and passed over)
// and removed; a service that does not exist counts as removed.
std::optional<std::string> uninstallService(platform::ServiceManager& manager, const std::string& name,
                                            std::ostream& out) {
  platform::ServiceStatus status = manager.Query(name);
  // Tested ahead of exists, so that a failed query does not pass for a service that is not there.
  if (status.error) return "删除服务失败: " + *status.error;
  if (!status.exists) return std::nullopt;
  if (auto e = stopAndDeleteService(manager, name, out)) return "删除服务失败: " + *e;
  return std::nullopt;
}

// The server process recorded in the server folder's PID file, when it is a
// running copy of the server program; never a process found by its name.
std::optional<std::string> EndServerProcess() {
  std::optional<std::string> text = platform::service_files::ReadFile(kServerPidFile);
  if (!text) return std::string("failed to read PID file ") + kServerPidFile + ": no such file or it cannot be read";
  std::optional<int> pid = platform::ParsePid(*text);
  if (!pid) return std::string("failed to parse PID file ") + kServerPidFile + ": not a process id";
  if (!platform::ProcessRunning(*pid)) {
    ::unlink(kServerPidFile);
    return "process not found: no process " + std::to_string(*pid) + " is running; the PID file was stale";
  }
  std::string error;
  std::string program = platform::ProcessProgram(*pid, error);
  if (program.empty()) return "cannot tell which program process " + std::to_string(*pid) + " runs: " + error;
  // Process ids are reused, so a running process with the recorded number may be some other
  // program, which must not be ended.
  if (!platform::SameProgram(program, kServerProgram))
    return "process " + std::to_string(*pid) + " runs " + program + ", not the server; the PID file is stale";
  // EndProcess reports success with an empty text. The PID file is removed only afterwards, so a
  // server that could not be ended can still be found by the next run.
  if (std::string e = platform::EndProcess(*pid, 15000); !e.empty()) return e;
  ::unlink(kServerPidFile);
  return std::nullopt;
}

// Stops at the first failure and leaves the later items in place. A file that is not there is no
// failure, since a removal is tried only after exists.
std::optional<std::string> removeLeftoverFiles(std::istream& in, std::ostream& out) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return "获取当前目录失败: " + ec.message();
  if (fs::exists(cwd / kPasswordFile, ec) && !fs::remove(cwd / kPasswordFile, ec))
    return "删除密码文件失败: " + ec.message();
  const fs::path data = cwd / "mysql8.0" / "data";
  if (fs::exists(data, ec)) {
    if (askForConfirmation("是否删除 MySQL 数据目录 " + data.string() + " (其中的数据将全部丢失)?", in, out)) {
      fs::remove_all(data, ec);
      if (ec) return "删除MySQL数据目录失败: " + ec.message();
    } else {
      out << "已保留 MySQL 数据目录: " << data.string() << "\n" << std::flush;
    }
  }
  // RunInstaller refuses to start while this file exists, so removing it makes a new installation
  // possible, whether or not the data was kept.
  const fs::path lock = cwd / "morvane" / "install.lock";
  if (fs::exists(lock, ec) && !fs::remove(lock, ec)) return "删除安装锁文件失败: " + ec.message();
  return std::nullopt;
}

}  // namespace

int RunUninstaller(std::istream& in, std::ostream& out) {
  out << "=== Morvane 卸载程序 ===\n" << std::flush;
  std::string error;
  std::unique_ptr<platform::ServiceManager> manager = platform::OpenServiceManager(error);
  const std::pair<const char*, const char*> services[] = {
      {kMysqlService, "MySQL"}, {kRedisService, "Redis"}, {kServerService, "Morvane"}};
  for (const auto& [name, label] : services) {
    // Without a service manager each service reports the same opening error, and the process and
    // the files are still dealt with.
    std::optional<std::string> e = manager ? uninstallService(*manager, name, out) : error;
    if (e) {
      out << "卸载 " << label << " 服务失败: " << *e << "\n";
    } else {
      out << label << " 服务已卸载\n";
    }
    out << std::flush;
  }
  if (auto e = EndServerProcess()) out << "taskkill failed: " << *e << "\n" << std::flush;
  if (auto e = removeLeftoverFiles(in, out)) {
    out << "删除残留文件失败: " << *e << "\n";
  } else {
    out << "残留文件已清理\n";
  }
  out << "\n=== 卸载完成 ===\n" << std::flush;
  return 0;
}

int RunInstaller(std::istream& in, std::ostream& out, std::ostream& err) {
  InstallRun run;
  run.root_password = generateRandomPassword(12);
  run.user_password = generateRandomPassword(12);
  run.report_password = generateRandomPassword(24);
  // An empty password means that generating it failed; the run stops here before it has created
  // anything.
  if (run.root_password.empty() || run.user_password.empty() || run.report_password.empty()) {
    err << "错误: the system's random source failed\n";
    return 1;
  }
  InstallLog log(out, err);
  if (auto e = log.Open(kInstallLog)) {
    out << "无法初始化日志文件: 无法创建日志文件: " << *e << "\n" << std::flush;
    return 1;
  }
  run.log = &log;
  run.in = &in;
  // Only logged: the run goes on, and steps that need the rights fail on their own.
  if (!platform::IsAdmin()) log.Error("需要管理员权限运行");
  log.Message("=== Morvane 自动安装程序 ===");

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    log.Error("获取当前目录失败: " + ec.message());
    return 1;
  }
  run.work_dir = cwd.string();
  const std::string server_folder = (cwd / "morvane").string();
  fs::file_status lock = fs::status(fs::path(server_folder) / "install.lock", ec);
  // A missing file or folder is the one error that means there is no lock. Others, such as a
  // folder that may not be read, stop the run like a lock does, because going on could rebuild an
  // existing database.
  if (fs::exists(lock) || (ec && ec != std::errc::no_such_file_or_directory)) {
    log.Error("morvane/install.lock 文件存在，请先手动删除。注意：重新安装将会导致数据库删除和重建！");
    return 1;
  }
  fs::current_path(cwd, ec);
  if (ec) {
    log.Error("切换到工作目录失败: " + ec.message());
    return 1;
  }
  if (auto e = LoadSettings((cwd / kSettingsFile).string(), run.settings)) {
    log.Error("读取安装设置失败: " + *e);
    return 1;
  }
  if (auto missing = MissingDistributionFile(cwd.string(), run.settings)) {
    log.Error("安装文件不完整, 缺少: " + *missing + " (in " + cwd.string() + ")");
    return 1;
  }
  std::string manager_error;
  std::unique_ptr<platform::ServiceManager> manager = platform::OpenServiceManager(manager_error);
  if (!manager) {
    log.Error("无法使用服务管理器: " + manager_error);
    return 1;
  }
  // Borrowed: manager keeps the ownership and lives until this function returns.
  run.manager = manager.get();

  // Gives no result back: a failed download is printed there, and the run still goes on to
  // installMySQL.
  downloadMysql(run);

  // Steps that fail without ending the run still fail it.
  std::vector<std::string> failed;
  if (StepResult r = installMySQL(run, (cwd / "mysql8.0").string())) {
    log.Error("安装 MySQL 失败: " + *r.error);
    return 1;
  }
  if (StepResult r = installRedis(run, (cwd / "redis").string())) {
    log.Error("安装 Redis 失败: " + *r.error);
    // A cancelled step is logged but kept off the list, so it does not by itself turn the exit
    // code into 1.
    if (!r.cancelled) failed.push_back("安装 Redis");
  }
  // From here on the database's accounts exist: every end shows them once
  // (they are in the password file too), with the administrator's account
  // when the server's install command wrote it.
  const std::string account_file = (fs::path(server_folder) / "log" / "account.log").string();
  // An account file of an earlier installation, which the server's install
  // command did not write again, is not this run's account.
  auto written_time = [&] {
    std::error_code time_ec;
    return fs::last_write_time(account_file, time_ec);
  };
  // Time and text are both taken before installMorvane can write the file. Taken later, they would
  // match the new file, and this_runs would reject this run's own account.
  const fs::file_time_type earlier_time = written_time();
  const std::optional<std::string> earlier_account = platform::service_files::ReadFile(account_file);
  auto this_runs = [&](const std::optional<std::string>& account) {
    // True when there was no file before, when the text differs, or when the same text was written
    // again at another time. Same text and same time mean that the file was left alone.
    return account && (!earlier_account || account != earlier_account || written_time() != earlier_time);
  };
  auto show_credentials = [&](const std::optional<std::string>& account) {
    out << "MySQL创建用户 root 密码:" << run.root_password << " 和 morvane_user 密码:" << run.user_password << "\n";
    if (account) out << *account << "\n";
    out << std::flush;
  };
  auto fail = [&](const std::string& error) {
    log.Error(error);
    std::optional<std::string> account = platform::service_files::ReadFile(account_file);
    show_credentials(this_runs(account) ? account : std::nullopt);
    log.Close();
    return 1;
  };
  // account_file is built on the absolute cwd and the log is already open, so neither is affected
  // by this change of folder.
  fs::current_path(server_folder, ec);
  if (ec) return fail("切换到morvane目录失败: " + ec.message());
  if (StepResult r = updateMorvaneConfig(run, server_folder)) return fail("更新 Morvane 配置失败: " + *r.error);
  if (StepResult r = installMorvane(run, server_folder)) return fail("安装 Morvane 失败: " + *r.error);
  // The server's install command writes the account file only when it
  // succeeded; one it left as it was is an earlier installation's.
  std::optional<std::string> account = platform::service_files::ReadFile(account_file);
  if (!this_runs(account)) return fail("无法读取账号文件,安装可能已经失败: open log/account.log: no such file or it cannot be read");
  if (StepResult r = installMorvaneService(run, server_folder)) {
    log.Error(*r.error);
    if (!r.cancelled) failed.push_back("安装 Morvane 服务");
  }
  // Tried even when installing the service failed, so both steps can end up in the list.
  if (auto e = startService(run, kServerService)) {
    log.Error("启动 Morvane 服务失败: " + *e);
    failed.push_back("启动 Morvane 服务");
  }
  if (failed.empty()) {
    log.Message("\n=== 安装完成 ===");
  } else {
    std::string steps;
    for (const std::string& s : failed) steps += (steps.empty() ? "" : ", ") + s;
    log.Error("\n=== 安装未完成: 以下步骤失败: " + steps + " ===");
  }
  // The credentials are shown once, here, and never written to the log.
  show_credentials(account);
  log.Close();
  return failed.empty() ? 0 : 1;
}

}  // namespace morvane::install
