// Requests per second of a small JSON answer through the engine (router, two
// middleware steps, handler slots) against a bare Beast server that answers the
// same bytes, in one run on 127.0.0.1. Prints both, their ratio, the p99
// latency and the servers' CPU time and context switches per request (this
// process, so the load generator's share too when it is ours rather than wrk),
// which other load on the machine barely moves. Uses wrk when it is on PATH,
// else a small load generator of ours.
//
//   bench_web_engine [seconds per run (default 5)] [connections (default 32)]
//
// Numbers mean something only in a Release build on a quiet machine, e.g.
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF
//   cmake --build build/rel --target bench_web_engine && build/rel/bench/bench_web_engine
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "web/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const std::string kJson = R"({"ret":200,"data":{"id":1,"name":"Morvane"},"msg":"Ok"})";

// ---- the bare server: one coroutine per connection on the I/O threads ----
asio::awaitable<void> BareSession(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.keep_alive(req.keep_alive());
    res.body() = kJson;
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !req.keep_alive()) break;
  }
}

asio::awaitable<void> BareAccept(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), BareSession(std::move(socket)), asio::detached);
  }
}

struct Result {
  double rps = 0;
  double p99_ms = 0;
  double cpu_us = 0;    // this process's CPU time per request
  double switches = 0;  // this process's context switches per request
};

struct Usage {
  double cpu_us = 0;
  double switches = 0;
};

Usage Now() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// ---- load ----
double ParseLatencyMs(const std::string& text) {
  double v = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return v / 1000.0;
  if (text.find("ms") != std::string::npos) return v;
  if (text.find('s') != std::string::npos) return v * 1000.0;
  return v;
}

bool RunWrk(unsigned short port, int seconds, int connections, Result& out) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) return false;
  std::string cmd = "wrk --latency -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                    "s http://127.0.0.1:" + std::to_string(port) + "/api/v2/projects/7 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char line[512];
  bool got = false;
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.find("Requests/sec:") != std::string::npos) {
      out.rps = std::atof(s.substr(s.find(':') + 1).c_str());
      got = true;
    }
    auto pos = s.find("99%");
    if (pos != std::string::npos) out.p99_ms = ParseLatencyMs(s.substr(pos + 3));
  }
  ::pclose(p);
  return got;
}

// Our own generator: keep-alive connections, one request at a time each.
Result RunOwn(unsigned short port, int seconds, int connections) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      asio::io_context ioc;
      beast::tcp_stream stream(ioc);
      stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      beast::flat_buffer buffer;
      http::request<http::empty_body> req{http::verb::get, "/api/v2/projects/7", 11};
      req.set(http::field::host, "127.0.0.1");
      auto& mine = latencies[static_cast<size_t>(i)];
      while (!stop.load(std::memory_order_relaxed)) {
        auto t0 = std::chrono::steady_clock::now();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.rps = static_cast<double>(all.size()) / seconds;
  r.p99_ms = all.empty() ? 0 : all[all.size() * 99 / 100];
  return r;
}

Result Load(unsigned short port, int seconds, int connections, const char*& tool) {
  Usage before = Now();
  Result r;
  if (RunWrk(port, seconds, connections, r)) {
    tool = "wrk";
  } else {
    tool = "own load generator";
    r = RunOwn(port, seconds, connections);
  }
  Usage after = Now();
  double requests = r.rps * seconds;
  if (requests > 0) {
    r.cpu_us = (after.cpu_us - before.cpu_us) / requests;
    r.switches = (after.switches - before.switches) / requests;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::min(60, std::atoi(argv[1]))) : 5;
  int connections = argc > 2 ? std::max(1, std::min(256, std::atoi(argv[2]))) : 32;
  const int io_threads = 2;
  web::SetMode(web::Mode::Release);

  // The engine: a route table of some size, two middleware steps, the handler.
  web::Engine engine;
  engine.Use(web::Step("stamp", [](web::Context& c) {
    c.SetHeader("server", "Morvane");
    c.Next();
  }));
  web::RouterGroup api = engine.Group("/api/v2");
  static constexpr web::ContextKey<std::uint64_t> kUserId{"user_id"};
  api.Use(web::Step("user", [](web::Context& c) {
    c.Set(kUserId, 1);
    c.Next();
  }));
  for (const char* p : {"projects", "projects/key/exist/:key", "issues/:id", "issues/:id/comments", "users/:id",
                        "setting/*module", "dict/global/*name", "boards/:id/columns"}) {
    api.GET(p, web::Step("other", [](web::Context& c) { c.String(200, "other"); }));
  }
  api.GET("projects/:id", web::Step("project", [](web::Context& c) { c.Json(200, kJson); }));
  web::ServerOptions options;
  options.address = "127.0.0.1";
  options.io_threads = io_threads;
  options.handler_threads = 8;
  web::Server server(engine, options);
  std::string err = server.Start();
  if (!err.empty()) {
    std::fprintf(stderr, "engine server: %s\n", err.c_str());
    return 1;
  }

  asio::io_context bare_ioc;
  tcp::acceptor acceptor(bare_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  unsigned short bare_port = acceptor.local_endpoint().port();
  asio::co_spawn(bare_ioc, BareAccept(acceptor), asio::detached);
  std::vector<std::thread> bare_threads;
  for (int i = 0; i < io_threads; ++i) bare_threads.emplace_back([&] { bare_ioc.run(); });

  const char* tool = "";
  Result bare = Load(bare_port, seconds, connections, tool);
  Result eng = Load(server.port(), seconds, connections, tool);

  std::printf("load: %s, %d connections, %d s per server; bare: %d I/O threads; engine: %d I/O + %d handler threads\n",
              tool, connections, seconds, io_threads, io_threads, options.handler_threads);
  std::printf("bare Beast server: %10.0f requests/s   p99 %.3f ms   CPU %.1f us/req   %.2f switches/req\n", bare.rps,
              bare.p99_ms, bare.cpu_us, bare.switches);
  std::printf("engine:            %10.0f requests/s   p99 %.3f ms   CPU %.1f us/req   %.2f switches/req\n", eng.rps,
              eng.p99_ms, eng.cpu_us, eng.switches);
  std::printf("ratio engine/bare: %.2f (target at least 0.80)\n", bare.rps > 0 ? eng.rps / bare.rps : 0.0);

  server.Stop();
  bare_ioc.stop();
  for (auto& t : bare_threads) t.join();
  return 0;
}
