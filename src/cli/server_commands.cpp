#include "cli/server_commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cli/console.hpp"
#include "cli/upgrade.hpp"
#include "core/init_data.hpp"
#include "core/server.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/startup.hpp"
#include "initialize/install_context.hpp"
#include "mcp/server.hpp"
#include "platform/process.hpp"
#include "router/router.hpp"
#include "service/ai/help_doc.hpp"
#include "service/ai/rag.hpp"
#include "service/account/jwt.hpp"
#include "service/automation/project_jobs.hpp"
#include "service/planning/stat_job.hpp"
#include "service/report/data_source.hpp"
#include "service/report/data_source_account.hpp"
#include "service/shared/plain_rows.hpp"
#include "web/engine.hpp"

namespace morvane::cli {
namespace {

// How long "stop" lets the server finish its requests before ending it by force.
constexpr int kStopGraceMs = 15000;

bool IsDaemonFlag(const std::string& arg) {
  for (const char* flag : {"-d", "--daemon"}) {
    std::size_t n = std::strlen(flag);
    if (arg.compare(0, n, flag) == 0 && (arg.size() == n || arg[n] == '=')) return true;
  }
  return false;
}

// In test mode with Morvane-Debug "true" the engine stays in debug mode and the
// schema is not migrated at start.
bool TestAndDebug() {
  const char* debug = std::getenv("Morvane-Debug");
  return IsTestMode() && debug != nullptr && std::string_view(debug) == "true";
}

void MigrateSchema() {
  initialize::_mysql m;
  m.db = GlobalDB.get();
  m.dbname = GlobalConfig.Mysql.DbName;
  m.AutoMigrateTables();
  if (!m.err.empty()) LogError("AutoMigrateTables failed:" + m.err);
}

// The server of the PID file when it is a running copy of this program other
// than this process: its id, else 0.
int RecordedRunningServer() {
  PidOrError recorded = getPid();
  if (recorded.error || recorded.pid == ::getpid() || !platform::ProcessRunning(recorded.pid)) return 0;
  std::string error;
  std::string program = platform::ProcessProgram(recorded.pid, error);
  if (program.empty() || !platform::SameProgram(program, platform::OwnProgram())) return 0;
  return recorded.pid;
}

// The PID file goes when the server ends cleanly, unless another server has
// recorded its own id meanwhile.
void RemoveOwnPidFile() {
  PidOrError recorded = getPid();
  if (!recorded.error && recorded.pid == ::getpid()) ::unlink(kPidFile);
}

// The server takes SIGTERM and SIGINT on a waiting thread of its own, but the
// threads started before it (worker pools, the scheduler) do not block them.
// A signal that reaches one of those is passed on through a pipe, so that it
// stops the server in the same orderly way instead of ending the process.
int g_signal_pipe[2] = {-1, -1};

void PassSignalOn(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void ForwardStopSignals() {
  if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &signals, &old);
  std::thread([] {
    char byte = 0;
    while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    core::RequestStop();
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  struct sigaction action {};
  action.sa_handler = PassSignalOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

std::string ReadAll(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "open " + path + ": " + std::strerror(errno);
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> WithoutDaemonFlag(const std::vector<std::string>& argv) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < argv.size(); ++i)
    if (i == 0 || !IsDaemonFlag(argv[i])) kept.push_back(argv[i]);
  return kept;
}

std::optional<std::string> startDaemon(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = WithoutDaemonFlag(argv);
  if (copy.empty()) return "failed to start daemon: no program path";
  std::string program = platform::OwnProgram();
  if (program.empty()) program = copy.front();
  std::error_code ec;
  std::filesystem::path log(kDaemonLog);
  std::filesystem::create_directories(log.parent_path(), ec);
  std::string error;
  int pid = platform::SpawnDetached(program, copy, kDaemonLog, error);
  if (pid < 0) return "failed to start daemon: " + error;
  colorOut("Daemon process started with PID: " + std::to_string(pid), "green");
  return std::nullopt;
}

std::optional<std::string> savePid() {
  const std::string temp = std::string(kPidFile) + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + temp + ": " + std::strerror(errno);
  const std::string text = std::to_string(::getpid());
  // The mode does not depend on the umask of whoever started the server.
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  std::string error = ok ? "" : std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok && ::rename(temp.c_str(), kPidFile) != 0) {
    ok = false;
    error = "rename " + temp + " " + kPidFile + ": " + std::strerror(errno);
  }
  if (ok) return std::nullopt;
  ::unlink(temp.c_str());
  return error;
}

PidOrError getPid() {
  PidOrError result;
  std::string error;
  std::string text = ReadAll(kPidFile, error);
  if (!error.empty()) {
    result.error = "failed to read PID file: " + error;
    return result;
  }
  std::optional<int> pid = platform::ParsePid(text);
  if (!pid) {
    std::string shown = text.size() > 32 ? text.substr(0, 32) + "..." : text;
    result.error = "failed to parse PID file " + std::string(kPidFile) + ": \"" + shown +
                   "\" is not a process id (decimal digits only, no line end)";
    return result;
  }
  result.pid = *pid;
  return result;
}

std::optional<std::string> stopDaemon(int pid) {
  const std::string id = std::to_string(pid);
  if (pid == ::getpid()) return "process not found: " + id + " is this command itself; the PID file is stale";
  if (!platform::ProcessRunning(pid))
    return "process not found: no process " + id + " is running; the PID file is stale";
  std::string error;
  std::string program = platform::ProcessProgram(pid, error);
  if (program.empty()) return "cannot tell which program process " + id + " runs: " + error;
  if (!platform::SameProgram(program, platform::OwnProgram()))
    return "process " + id + " runs " + program + ", not Morvane; the PID file is stale";
  if (std::string ended = platform::EndProcess(pid, kStopGraceMs); !ended.empty()) return ended;
  return std::nullopt;
}

// The help documents, then the protocol server on threads of its own; a
// protocol server that cannot start is logged and the web server serves on.
void StartSideServices() {
  service::ai::help::InitAiDoc();
  (void)mcp::StartMcpNetwork();
}

bool PrepareServing() {
  // A configuration file that the upgrade cannot rewrite ends the process
  // before it serves (the upgrade has said why on standard error).
  if (!RunVersionUpgrade()) return false;
  (void)service::StartJob();
  StartSideServices();
  return true;
}

void SetUpReportsAtStart() {
  core::SetTablesFieldsLoader([] {
    if (GlobalDB) service::LoadTablesFields(*GlobalDB);
  });
  if (!GlobalDB) return;
  if (orm::Error e = service::SetUpReportAccountAtStart(GlobalDB->options(), service::ReportAccountFromConfig()))
    LogError(e.message());
}

void LoadServerData() {
  SetUpReportsAtStart();
  // The issue list's counts are rebuilt, and then kept, in the background:
  // until they are, the list counts on the issue table.
  service::StartIssueListWork();
  core::InitServerData();
  if (service::Error e = service::LoadJwtBlacklist()) LogError("load middle_jwt_blacklist failed:" + e.message());
  // The retrieval instance reads its vector-store address from the settings
  // that the data load has just read.
  if (utils::Error e = service::ai::InitRetrieval()) LogError("retrieval not started: " + e.message());
  // The projects' scheduled jobs, in the zone that the settings just read name.
  if (service::Error e = service::StartProjectJobs()) LogError("project jobs not started: " + e.message());
}

int startServer(const CommandContext& ctx) {
  if (int running = RecordedRunningServer())
    Exit("Failed to start server: Morvane is already running with PID " + std::to_string(running) + " (" + kPidFile +
         ")");
  if (ctx.daemon) {
    if (std::optional<std::string> e = startDaemon(ctx.argv)) Exit("Failed to start daemon: " + *e);
    return 0;
  }
  if (!TestAndDebug()) {
    web::SetMode(web::Mode::Release);
    if (GlobalConfig.System.Env == "dev") MigrateSchema();
  }
  if (!PrepareServing()) return 1;

  router::BindAllHandlers();
  std::unique_ptr<web::Engine> engine;
  try {
    engine = router::GetWebEngine();
  } catch (const std::exception& e) {
    Exit(std::string("Failed to build the web engine: ") + e.what());
  }

  core::RunOptions options;
  options.load_data = LoadServerData;
  // The id is recorded once the port is bound: a start that cannot listen
  // leaves the file of the server that runs alone.
  options.on_listening = [](unsigned short) {
    if (std::optional<std::string> e = savePid()) colorOut("Failed to save PID: " + *e, "red");
  };
  ForwardStopSignals();
  int status = core::RunsServer(*engine, options);
  service::StopIssueListWork();
  service::StopProjectJobs();
  mcp::StopMcpNetwork();
  RemoveOwnPidFile();
  return status;
}

int stopServer() {
  PidOrError recorded = getPid();
  if (recorded.error) Exit("Failed to get PID: " + *recorded.error);
  if (std::optional<std::string> e = stopDaemon(recorded.pid)) Exit("Failed to stop server: " + *e);
  ::unlink(kPidFile);
  colorOut("Server stopped successfully", "green");
  return 0;
}

int restartServer(const CommandContext& ctx) {
  PidOrError recorded = getPid();
  if (!recorded.error) {
    // A stale file is dropped; only a running server of this program is ended.
    (void)stopDaemon(recorded.pid);
    ::unlink(kPidFile);
  }
  return startServer(ctx);
}

}  // namespace morvane::cli
