#pragma once

// The HTTP server run: the start-up data load, the banner, and HTTP or HTTPS
// on system.port until the process is asked to stop.

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "web/engine.hpp"
#include "web/server.hpp"

namespace morvane::core {

// The engine that the running server serves (null before RunsServer).
extern web::Engine* GlobalEngine;

struct RunOptions {
  // The start-up data load; run first. Empty: the settings map is read.
  std::function<void()> load_data;
  // Where the banner goes.
  std::ostream* out = nullptr;
  // The listening address ("0.0.0.0" unless set) and port (system.port unless
  // set; 0 with use_config_port false for an ephemeral one).
  std::string address = "0.0.0.0";
  bool use_config_port = true;
  unsigned short port = 0;
  // Called with the bound port once the server accepts connections.
  std::function<void(unsigned short port)> on_listening;
  // SIGTERM and SIGINT stop the server. Off when the caller takes them itself
  // (the service mode, whose service-control loop reads them): the server then
  // stops on RequestStop alone.
  bool take_signals = true;
};

// The base address of the banner: scheme, "://", system.domain, ":" and the port.
std::string BaseAddress();
// The banner lines, each indented by one tab, after an empty line.
std::string Banner(long long now_unix_seconds);

// Loads the start-up data, makes the engine the process-wide one, logs "server
// run success on ", prints the banner, starts reading the change notices of
// the other servers on the database (service/shared/change_feed.hpp) and serves until
// SIGTERM or SIGINT, then stops accepting, lets the requests in flight finish
// and returns 0. A server that cannot start returns 1: over HTTP with the
// error on standard error (date and time in front), over HTTPS with the error
// logged. Over TLS every answer carries "X-Frame-Options: DENY" and TLS 1.2 is
// the lowest version accepted. The calling thread must be the one that blocked
// SIGTERM and SIGINT, or the signals are blocked here for the threads started
// after (with take_signals; without it the signals are left as they are).
int RunsServer(web::Engine& engine, const RunOptions& options = {});

// Asks a running RunsServer to stop as the signals do (tests, the service mode).
void RequestStop();

}  // namespace morvane::core
