#include "core/server.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/memory.hpp"
#include "global/version.hpp"
#include "orm/db.hpp"
#include "middleware/middleware.hpp"
#include "middleware/record_queue.hpp"
#include "router/router.hpp"
#include "service/account/jwt.hpp"
#include "service/automation/project_jobs.hpp"
#include "service/automation/project_rules.hpp"
#include "service/shared/change_feed.hpp"
#include "service/shared/near_sync.hpp"
#include "service/project/dict_sync.hpp"
#include "service/shared/setting.hpp"
#include "service/files/upload.hpp"
#include "service/project/project_role_edit.hpp"

namespace morvane::core {

web::Engine* GlobalEngine = nullptr;

namespace {

// Database connections an idle server keeps open for its next requests.
constexpr int kIdleConnectionsKept = 2;

std::mutex g_stop_mu;
std::condition_variable g_stop_cv;
bool g_stop_requested = false;

std::string StandardLogTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string BaseAddress() {
  std::string scheme = GlobalConfig.SSL.EnableSSL ? "https" : "http";
  return scheme + "://" + GlobalConfig.System.Domain + ":" + std::to_string(GlobalConfig.System.Port);
}

std::string Banner(long long now) {
  std::string base = BaseAddress();
  std::string out = "\n";
  out += "\t\xF0\x9F\x9A\x80 Morvane Server\n";
  out += "\tVersion: " + std::string(kVersion) + "\n";
  out += "\tDoc: " + base + "/docs/index.html?t=" + std::to_string(now) + "\n";
  out += "\tVist: " + base + "\n";
  return out;
}

void RequestStop() {
  {
    std::lock_guard lock(g_stop_mu);
    g_stop_requested = true;
  }
  g_stop_cv.notify_all();
}

int RunsServer(web::Engine& engine, const RunOptions& options) {
  // SIGTERM and SIGINT are taken by a waiting thread of our own, so the
  // server's threads (started below, inheriting the mask) never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (options.take_signals) pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  {
    std::lock_guard lock(g_stop_mu);
    g_stop_requested = false;
  }

  if (options.load_data) {
    options.load_data();
  } else {
    service::FetchSettings();
  }
  GlobalEngine = &engine;
  std::ostream& out = options.out ? *options.out : std::cout;
  const bool tls = GlobalConfig.SSL.EnableSSL;
  unsigned short port = options.use_config_port ? static_cast<unsigned short>(GlobalConfig.System.Port) : options.port;
  if (GlobalLogger) GlobalLogger->Info("server run success on ", {{"port", std::string(":").append(std::to_string(port))}});
  out << Banner(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count())
      << std::flush;

  web::ServerOptions so;
  so.address = options.address;
  so.port = port;
  // Uploads larger than their size setting are refused while they arrive.
  so.multipart_limit_of = service::UploadRequestLimit;
  // The server's own refusals answer the API's envelope on the API paths.
  so.refusal = router::ApiRefusal;
  if (tls) {
    // Every answer the engine serves carries the frame-denial header.
    engine.AddFixedHeader(std::string(middleware::kFrameOptionsHeader), std::string(middleware::kFrameOptionsValue));
    so.tls_cert_file = GlobalConfig.SSL.SSLPem;
    so.tls_key_file = GlobalConfig.SSL.SSLKey;
    // A TLS server without a certificate and key would serve plain HTTP.
    if (so.tls_cert_file.empty()) so.tls_cert_file = "(ssl.ssl_pem is empty)";
    if (so.tls_key_file.empty()) so.tls_key_file = "(ssl.ssl_key is empty)";
  }
  // Sign-outs, blacklisted tokens and password changes of the other servers
  // on the database reach this one before it serves.
  service::WatchSessionChanges();
  // The dictionaries that the other servers change are reloaded here.
  service::WatchDictChanges();
  service::WatchProjectRoleChanges();
  // Rules, triggers and scheduled jobs changed on another server.
  service::WatchRuleChanges();
  service::WatchProjectJobChanges();
  service::ShareNearCacheDrops();
  service::StartChangeFeed();
  web::Server server(engine, so);
  if (std::string error = server.Start(); !error.empty()) {
    service::StopChangeFeed();
    if (tls) {
      if (GlobalLogger) GlobalLogger->Error(error);
      return 1;
    }
    std::cerr << StandardLogTime() << " " << error << std::endl;
    return 1;
  }
  if (options.on_listening) options.on_listening(server.port());
  // What a load kept of freed memory for its next requests goes back to the
  // system once the server is idle again, with the idle database connections
  // but a few: each keeps a buffer of the largest packet it carried (the
  // record writers' batches of up to 1 MB), and the pool opens connections
  // again as the next load needs them.
  IdleMemoryReturn give_back(std::chrono::seconds(5), [] {
    if (GlobalDB) GlobalDB->CloseIdle(kIdleConnectionsKept);
  });

  // Waits for a signal, or for RequestStop.
  std::thread waiter;
  if (options.take_signals) {
    waiter = std::thread([signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      if (sig != 0) RequestStop();
    });
  }
  {
    std::unique_lock lock(g_stop_mu);
    g_stop_cv.wait(lock, [] { return g_stop_requested; });
  }
  if (waiter.joinable()) {
    // RequestStop came from elsewhere: wake the signal waiter with a signal of its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  if (GlobalLogger) GlobalLogger->Info("server stopping: finishing the requests in flight");
  server.Stop();
  // The operation records of the last requests are written before the
  // process goes on to close its database.
  middleware::FlushOperationRecords();
  service::StopChangeFeed();
  GlobalEngine = nullptr;
  return 0;
}

}  // namespace morvane::core
