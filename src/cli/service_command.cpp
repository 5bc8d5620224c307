/*
 * Runs the server under a service manager, and registers or removes that service. RunService
 * checks the mode, opens the notify channel and gives Execute a ServiceWork of callbacks; Execute
 * serves on a second thread while the calling thread answers control requests. The two threads
 * meet in one mutex-guarded Serving record, which tells a server that failed from one that was
 * asked to stop. Once in service mode RunService does not return: its paths end in EndService. The
 * install and remove commands work separately, through a ServiceManager.
 */
#include "cli/service_command.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/console.hpp"
#include "cli/server_commands.hpp"
#include "core/server.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "global/redis.hpp"
#include "global/startup.hpp"
#include "orm/db.hpp"
#include "platform/process.hpp"
#include "router/router.hpp"
#include "service/shared/plain_rows.hpp"
#include "utils/convert.hpp"
#include "web/engine.hpp"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

// Ends the process: the database and Redis connections are closed when the
// server has finished its requests (a request still running keeps them), the
// logger is flushed.
[[noreturn]] void EndService(int status, bool served_out) {
  if (served_out) {
    GlobalDB.reset();
    if (GlobalRedis) GlobalRedis->Close();
  }
  if (GlobalLogger) GlobalLogger->Sync();
  // _exit runs no destructors or exit handlers and flushes no stream, so buffered output is
  // written by hand here. A server thread that is still busy does not see static objects destroyed
  // under it.
  std::cout << std::flush;
  std::cerr << std::flush;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

ServiceEnd Execute(platform::ServiceChannel& channel, const ServiceWork& work) {
  using platform::ServiceControl;
  using platform::ServiceState;
  const std::vector<ServiceControl> accepts{ServiceControl::kStop, ServiceControl::kShutdown};
  channel.Report(ServiceState::kStartPending, {});

  struct Serving {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool stopping = false;
  };
  // Shared ownership, because a detached server thread can outlive this call; the thread holds its
  // own copy of work for the same reason.
  auto serving = std::make_shared<Serving>();
  std::thread server([serving, work] {
    int status = work.serve ? work.serve() : 0;
    bool failed = false;
    {
      std::lock_guard lock(serving->mu);
      serving->done = true;
      // Decided under the lock together with stopping: a non-zero status after a stop request is
      // an end on demand, not a failure. The callback runs after the lock is released, since it
      // may not return.
      failed = status != 0 && !serving->stopping;
    }
    serving->cv.notify_all();
    if (failed && work.on_failure) work.on_failure(status);
  });

  ServiceState state = ServiceState::kRunning;
  channel.Report(state, accepts);
  for (;;) {
    ServiceControl request = channel.Next();
    if (request == ServiceControl::kInterrogate) {
      channel.Report(state, accepts);
      continue;
    }
    if (request != ServiceControl::kStop && request != ServiceControl::kShutdown) continue;
    LogInfo("service stop or shutdown");
    {
      std::lock_guard lock(serving->mu);
      // Set before request_stop runs, or the server's non-zero end could be taken for a failure.
      serving->stopping = true;
    }
    state = ServiceState::kStopped;
    channel.Report(state, {});
    if (work.request_stop) work.request_stop();
    ServiceEnd end;
    {
      std::unique_lock lock(serving->mu);
      // The predicate also covers a server that finished before this wait. On a timeout the call
      // returns done as it stands then, so false means still serving.
      end.served_out = serving->cv.wait_for(lock, std::chrono::milliseconds(kServiceStopWaitMs),
                                            [&] { return serving->done; });
    }
    // A joinable std::thread must not be destroyed, as that ends the process. With done set the
    // join has little left to wait for; without it the thread is let go, so that a slow request
    // cannot hold up the stop.
    if (end.served_out) {
      server.join();
    } else {
      server.detach();
    }
    return end;
  }
}

void RunService() {
  platform::ServiceModeCheck mode = platform::DetectServiceMode();
  if (mode.error) {
    LogError("failed to determine if we are running in service: " + *mode.error);
    EndService(255, false);
  }
  if (!mode.is_service) return;
  LogInfo("running as a service");
  std::string error;
  std::unique_ptr<platform::ServiceChannel> channel = platform::OpenNotifyChannel(error);
  if (!channel) {
    LogError("service failed: " + error);
    EndService(255, false);
  }
  // Programs that the server runs are no services of their own.
  ::unsetenv(platform::kServiceNameVariable);
  ::unsetenv("NOTIFY_SOCKET");

  router::BindAllHandlers();
  std::shared_ptr<web::Engine> engine;
  ServiceWork work;
  // The reference to engine stays valid for a detached thread too, because from here on RunService
  // ends through EndService, which ends the process.
  work.serve = [&engine]() -> int {
    // The service runs what "start" runs before it serves.
    if (!PrepareServing()) return 1;
    // An exception leaving the thread's function would call std::terminate; as status 1 it reaches
    // on_failure instead.
    try {
      engine = router::GetWebEngine();
    } catch (const std::exception& e) {
      LogError(std::string("Failed to build the web engine: ") + e.what());
      return 1;
    }
    core::RunOptions options;
    options.load_data = LoadServerData;
    // The service-control loop takes the stop signals.
    options.take_signals = false;
    const int status = core::RunsServer(*engine, options);
    // Runs before serve returns, hence before Execute sees done and EndService closes the
    // database.
    service::StopIssueListWork();
    return status;
  };
  work.request_stop = [] { core::RequestStop(); };
  // A service that cannot serve says so and ends, rather than reporting that
  // it runs.
  platform::ServiceChannel* reports = channel.get();
  work.on_failure = [reports](int status) {
    LogError("service failed: the server stopped serving with status " + std::to_string(status));
    reports->Report(platform::ServiceState::kStopped, {});
    EndService(1, false);
  };
  ServiceEnd end = Execute(*channel, work);
  EndService(0, end.served_out);
}

ExePath exePath(const std::string& argv0) {
  ExePath result;
  std::error_code ec;
  // The program file itself, as the system knows it, whatever argv[0] says.
  if (std::string own = platform::OwnProgram(); !own.empty() && fs::is_regular_file(own, ec)) {
    result.path = own;
    return result;
  }
  fs::path path = fs::absolute(argv0, ec);
  if (ec) {
    result.error = ec.message();
    return result;
  }
  fs::file_status st = fs::status(path, ec);
  if (!ec && fs::is_directory(st)) {
    result.error = path.string() + " is directory";
    return result;
  }
  if (!ec && fs::exists(st)) {
    result.path = path.string();
    return result;
  }
  // When the status call leaves no error code behind, the fixed text names the cause.
  result.error = "stat " + path.string() + ": " + (ec ? ec.message() : std::string("no such file or directory"));
  return result;
}

std::optional<std::string> installService(platform::ServiceManager& manager, const std::string& name,
                                          const std::string& display_name) {
  const std::vector<std::string>& args = ProcessArguments();
  ExePath exe = exePath(args.empty() ? std::string() : args.front());
  if (exe.error) return exe.error;
  colorOut("exePath:" + exe.path, "green");
  platform::ServiceStatus status = manager.Query(name);
  if (status.error) return status.error;
  if (status.exists) return "service " + name + " already exists";
  platform::ServiceSpec spec;
  spec.name = name;
  spec.display_name = display_name;
  spec.start_type = platform::StartType::kManual;
  const std::string folder = GetProjectDir();
  // No separator is added, so the project folder must end in one: /opt/app/ gives
  // /opt/app/config.yaml.
  spec.command = {exe.path, "-c", folder + "config.yaml"};
  spec.working_directory = folder;
  spec.reports_state = true;
  if (auto e = manager.Register(spec)) return e;
  // A failed event source undoes the registration; otherwise a second install would stop at
  // "already exists".
  if (auto e = manager.AddEventSource(name, platform::kAllEventTypes)) {
    (void)manager.Remove(name);
    return "SetupEventLogSource() failed: " + *e;
  }
  return std::nullopt;
}

std::optional<std::string> removeService(platform::ServiceManager& manager, const std::string& name) {
  // Only the service's own process is ended (by the manager, as it stops the
  // service): other servers of this program, run by hand or for another
  // installation, keep running.
  const std::string key = utils::LowerAscii(name);
  platform::ServiceStatus status = manager.Query(key);
  if (status.error) return status.error;
  if (!status.exists) return "service " + key + " is not installed";
  if (auto e = manager.Remove(key)) return e;
  // The event source goes only after the service is removed, so an error here leaves the service
  // itself already gone.
  if (auto e = manager.RemoveEventSource(name)) return "RemoveEventLogSource() failed: " + *e;
  return std::nullopt;
}

int runWindowsService(const CommandContext& ctx) {
  std::string list = "[";
  for (std::size_t i = 0; i < ctx.args.size(); ++i) list += (i ? " " : "") + ctx.args[i];
  std::cout << list << "]" << std::endl;
  // The conditional yields a temporary copy, kept alive by the reference; no argument gives an
  // empty word, which ends below with status 0.
  const std::string& what = ctx.args.empty() ? std::string() : ctx.args.front();
  if (what != "install" && what != "remove") return 0;
  std::string error;
  std::unique_ptr<platform::ServiceManager> manager = platform::OpenServiceManager(error);
  if (what == "install") {
    // Without a manager, the text from OpenServiceManager becomes the failure.
    std::optional<std::string> e = manager ? installService(*manager, kServiceName, kServiceDisplayName) : error;
    if (e) Exit(std::string(kServiceName) + " install failed:" + *e);
    colorOut(std::string(kServiceName) + " install service success", "green");
    return 0;
  }
  std::optional<std::string> e = manager ? removeService(*manager, kServiceName) : error;
  if (e) Exit(std::string(kServiceName) + " remove failed:" + *e);
  colorOut(std::string(kServiceName) + " remove service success", "green");
  return 0;
}

}  // namespace morvane::cli
