// The issue reads over HTTP through the whole chain (token, language, record,
// project permission, handler, presenter) on a project of 10,000 issues,
// against MariaDB's own point-select rate over Connector/C at the same
// concurrency on the same server, in one run on 127.0.0.1. Prints, for one
// issue and for a list page at 8 and 32 connections: requests/s, p50 and p99,
// and the ratios; and the resident memory of this process (which holds the
// server) idle and under load. "CPU us/req" is this process's CPU time (server
// and load generator, not MariaDB) per request: less sensitive to other load on
// the machine than the rates.
//
//   bench_issue_api [seconds per run (default 3)] [issues (default 10000)]
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (as scripts/test exports them). A database of its own is
// created, seeded as a new installation, and dropped at the end. The read
// cache (Redis) is not used; the process-wide caches are loaded and warmed.
// Numbers mean something only in a Release build on quiet cores; bench/run
// starts the servers (see there). BENCH_TRACE=1 prints the statements of one
// request of each route; BENCH_ONLY=one, =list, =point (the bare point select)
// or =mapper (the same read through the mapper) loads only that one.
// BENCH_POINT_SQL replaces the bare point select's text (one "?" for the id; a
// second "?", e.g. of "LIMIT ?", is bound to 1), to compare statement forms.
// BENCH_ONLY=records runs the issue reads with operation records alone.
// BENCH_CONNS=N runs only that concurrency (for a profiler's run).
// BENCH_POINT_PAUSE_US=N makes each connection of the bare point select sleep N
// microseconds before each of its statements, to price the statement when the
// database server's thread sleeps between statements (its rate then falls, so
// that the ratios printed mean nothing in such a run).

#include <mysql.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.hpp"
#include "core/init_data.hpp"
#include "dao/issue.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "initialize/install.hpp"
#include "middleware/record_queue.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "router/router.hpp"
#include "service/project/dict_cache.hpp"
#include "service/account/jwt.hpp"
#include "utils/runtime.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace orm = morvane::orm;
namespace model = morvane::model;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  long errors = 0;
  double cpu_us = 0;  // CPU time of this process (server and load) per request
  double db_us = 0;   // CPU time of the MariaDB server per request
};

// CPU time (user and system) of this process so far, in microseconds.
double ProcessCpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// CPU time (user and system) of the MariaDB server so far, in microseconds,
// read from /proc for the process that bench/run started; negative when that
// process is not known.
double DatabaseCpuUs() {
  const char* pid = std::getenv("MORVANE_BENCH_MARIADB_PID");
  if (!pid || !*pid) return -1;
  std::FILE* f = std::fopen(("/proc/" + std::string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return -1;
  // The command name, in parentheses, may hold spaces: count fields after it.
  const char* p = std::strrchr(line, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Figures Summarise(std::vector<std::vector<double>>& per_thread, int seconds, long errors) {
  std::vector<double> all;
  for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.rps = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[all.size() * 99 / 100];
  }
  f.errors = errors;
  return f;
}

// Keep-alive connections, one request at a time each; `target(i, n)` is the
// n-th request of connection i.
template <class Target>
Figures LoadHttp(unsigned short port, int seconds, int connections, const std::string& token, Target target) {
  const double cpu0 = ProcessCpuUs();
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      asio::io_context ioc;
      beast::tcp_stream stream(ioc);
      stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      // Room for a whole answer, so that an answer is read in a few calls
      // rather than 512 bytes at a time.
      beast::flat_buffer buffer;
      buffer.reserve(256 * 1024);
      auto& mine = latencies[static_cast<std::size_t>(i)];
      for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        http::request<http::empty_body> req{http::verb::get, target(i, n), 11};
        req.set(http::field::host, "127.0.0.1");
        req.set("x-jwt", token);
        const auto t0 = Clock::now();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (res.result_int() != 200 || res.body().compare(0, 10, R"({"ret":200)") != 0) ++errors;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Figures f = Summarise(latencies, seconds, errors);
  if (f.rps > 0) f.cpu_us = (ProcessCpuUs() - cpu0) / (f.rps * seconds);
  return f;
}

// `connections` threads, each running `connection(i, stop, errors, latencies)`
// until `stop` is set after `seconds`; the figures of them all.
template <class Connection>
Figures LoadThreads(int seconds, int connections, Connection connection) {
  const double cpu0 = ProcessCpuUs();
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] { connection(i, stop, errors, latencies[static_cast<std::size_t>(i)]); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Figures f = Summarise(latencies, seconds, errors);
  if (f.rps > 0) f.cpu_us = (ProcessCpuUs() - cpu0) / (f.rps * seconds);
  return f;
}

// The same concurrency straight to MariaDB: one connection per thread, one
// prepared "SELECT * FROM issue WHERE id = ?" after the other, every row read.
Figures LoadPointSelect(const orm::Options& o, int seconds, int connections, std::uint64_t first,
                        std::uint64_t count) {
  return LoadThreads(seconds, connections, [&](int i, std::atomic<bool>& stop, std::atomic<long>& errors,
                                               std::vector<double>& mine) {
    mysql_thread_init();
    MYSQL* db = mysql_init(nullptr);
    if (!mysql_real_connect(db, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                            nullptr, 0)) {
      ++errors;
      mysql_close(db);
      mysql_thread_end();
      return;
    }
    MYSQL_STMT* st = mysql_stmt_init(db);
    const char* form = std::getenv("BENCH_POINT_SQL");
    const std::string sql = form && *form ? form : "SELECT * FROM issue WHERE id = ?";
    if (mysql_stmt_prepare(st, sql.c_str(), sql.size())) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_stmt_error(st));
      ++errors;
    }
    unsigned long long id = 0, one_row = 1;
    MYSQL_BIND param[2]{};
    param[0].buffer_type = MYSQL_TYPE_LONGLONG;
    param[0].buffer = &id;
    param[0].is_unsigned = 1;
    param[1] = param[0];
    param[1].buffer = &one_row;
    mysql_stmt_bind_param(st, param);
    // BENCH_POINT_PAUSE_US: the client sleeps that long before each statement
    // (outside the timed part), so that the server's thread waits for every
    // statement as it does in the HTTP flow, where a connection's statements
    // come a whole request apart.
    const char* pause_text = std::getenv("BENCH_POINT_PAUSE_US");
    const auto pause = std::chrono::microseconds(pause_text ? std::max(0, std::atoi(pause_text)) : 0);
    for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      id = first + (static_cast<std::uint64_t>(i) * 7919 + n * 31) % count;
      const auto t0 = Clock::now();
      if (mysql_stmt_execute(st) || mysql_stmt_store_result(st)) {
        ++errors;
      } else {
        while (mysql_stmt_fetch(st) == 0) {
        }
        mysql_stmt_free_result(st);
      }
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    mysql_stmt_close(st);
    mysql_close(db);
    mysql_thread_end();
  });
}

// The same read of one issue by id through the mapper (the issue's data-access
// object over the server's pool), at the same concurrency.
Figures LoadMapperSelect(int seconds, int connections, std::uint64_t first, std::uint64_t count) {
  return LoadThreads(seconds, connections, [&](int i, std::atomic<bool>& stop, std::atomic<long>& errors,
                                               std::vector<double>& mine) {
    const auto dao = morvane::dao::GetIssueDao();
    model::Issue issue;
    for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      const std::uint64_t id = first + (static_cast<std::uint64_t>(i) * 7919 + n * 31) % count;
      const auto t0 = Clock::now();
      if (dao.Get(id, issue) || issue.ID != id) ++errors;
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  });
}

// The statements that one request sends to the database (the trace hook of
// the handle), counted, and printed with BENCH_TRACE=1.
std::mutex g_trace_mu;
std::vector<std::string> g_trace;

std::size_t StatementsOf(unsigned short port, const std::string& token, const std::string& target,
                         std::size_t& answer_bytes) {
  {
    std::lock_guard lock(g_trace_mu);
    g_trace.clear();
  }
  morvane::GlobalDB->SetTrace([](const orm::TraceEvent& e) {
    std::lock_guard lock(g_trace_mu);
    g_trace.emplace_back(e.sql);
  });
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("x-jwt", token);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  morvane::GlobalDB->SetTrace(nullptr);
  answer_bytes = res.body().size();
  if (std::getenv("BENCH_TRACE")) std::printf("%s\n", res.body().substr(0, 3000).c_str());
  std::lock_guard lock(g_trace_mu);
  if (std::getenv("BENCH_TRACE")) {
    for (const auto& sql : g_trace) std::printf("  %s\n", sql.c_str());
  }
  return g_trace.size();
}

// Resident memory of this process in MiB.
double RssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

bool Exec(const std::string& sql) {
  orm::Error e = morvane::GlobalDB->Exec(sql, {});
  if (e) std::fprintf(stderr, "%s: %s\n", sql.c_str(), e.message().c_str());
  return !e;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::min(30, std::atoi(argv[1]))) : 3;
  const std::uint64_t issues = argc > 2 ? std::max(100, std::min(1000000, std::atoi(argv[2]))) : 10000;
  web::SetMode(web::Mode::Release);

  using morvane::GlobalConfig;
  GlobalConfig.JWT.SigningKey = "0123456789abcdef0123456789abcdef-api-bench";
  GlobalConfig.JWT.ExpiresTime = 7 * 86400;
  GlobalConfig.JWT.BufferTime = 86400;
  GlobalConfig.System.EncryptKey = "api-bench-encrypt-key";
  GlobalConfig.System.Env = "public";
  GlobalConfig.System.LogOperationRecord = false;
  GlobalConfig.System.AllowAllOrigins = true;
  const std::string root = MORVANE_SOURCE_DIR;
  GlobalConfig.AccessPolicy.ModelPath = root + "/resource/access_policy/model.conf";
  GlobalConfig.AccessPolicy.PolicyPath = root + "/resource/access_policy/policy.csv";
  morvane::utils::SetProgramDirProvider([root] { return root + "/"; });
  morvane::AppLog log_config;
  log_config.Level = "error";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(log_config, std::string());

  orm::Options o;
  auto admin = morvane::bench::OpenBenchDatabase("mvb_api_", o);
  if (!admin) return 1;
  // The server's pool as the run configuration sets it (scripts/run): with
  // fewer idle connections than handler threads, statements would open and
  // close connections (and lose their prepared statements) under load.
  orm::Options server_pool = o;
  server_pool.max_idle = 10;
  server_pool.max_open = 100;
  morvane::GlobalDB = morvane::bench::OpenDatabase(server_pool);
  if (!morvane::GlobalDB) return 1;
  orm::Error err;
  int status = 1;
  {
    const auto seed_t0 = Clock::now();
    morvane::initialize::InstallRun run;
    run.language = "en";
    run.yes = true;
    run.db = morvane::GlobalDB.get();
    run.dbname = o.database;
    std::ostringstream quiet;
    std::istringstream no_answers;
    run.out = &quiet;
    run.in = &no_answers;
    run.log.info = [](std::string_view) {};
    run.log.warn = [](std::string_view, std::string_view) {};
    run.log.error = [](std::string_view m, std::string_view e) {
      std::fprintf(stderr, "%.*s: %.*s\n", int(m.size()), m.data(), int(e.size()), e.data());
    };
    if (morvane::initialize::MigrateDatabase(run).failure) return 1;

    // One member with the issue rights in a project of `issues` issues.
    model::User ada;
    ada.Username = "ada";
    ada.Openid = "openid-ada";
    ada.DisplayName = "Ada";
    ada.Email = "ada@example.test";
    ada.Status = 1;
    ada.Language = "en";
    model::Project project;
    project.Name = "Bench";
    project.Key = "BENCH";
    project.Archived = 2;
    project.OrgID = 1;
    if (morvane::GlobalDB->Insert(ada) || morvane::GlobalDB->Insert(project)) return 1;
    const std::string pid = std::to_string(project.ID);
    if (!Exec("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + pid + ", " +
              std::to_string(ada.ID) + ", 901)") ||
        !Exec("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + pid +
              ", 901, 'PermProjectView')"))
      return 1;
    std::vector<model::Issue> batch;
    std::uint64_t first_id = 0;
    const char* statuses[] = {"todo", "doing", "done"};
    for (std::uint64_t i = 1; i <= issues; ++i) {
      model::Issue s;
      s.ProjectId = static_cast<std::int64_t>(project.ID);
      s.NO = "BENCH-" + std::to_string(i);
      s.Summary = "Generated issue " + std::to_string(i);
      s.Description = "Body of issue " + std::to_string(i);
      s.StatusKey = statuses[i % 3];
      s.TypeKey = i % 2 ? "task" : "bug";
      s.PriorityKey = "normal";
      s.AssigneeId = static_cast<std::int64_t>(ada.ID);
      s.CreateById = ada.ID;
      s.ReporterId = static_cast<std::int64_t>(ada.ID);
      s.Weight = static_cast<std::int64_t>(i);
      s.CreatedAt = 1700000000 + static_cast<std::int64_t>(i);
      s.UpdatedAt = s.CreatedAt;
      batch.push_back(s);
      if (batch.size() == 1000 || i == issues) {
        if ((err = morvane::GlobalDB->Insert(batch))) {
          std::fprintf(stderr, "issues: %s\n", err.message().c_str());
          return 1;
        }
        if (!first_id) first_id = batch.front().ID;
        batch.clear();
      }
    }
    morvane::core::InitServerData();
    std::string token;
    std::int64_t expires_at = 0;
    if (morvane::service::SignJwt(ada, token, expires_at) ||
        morvane::dao::GetUserMainDao().UpdateByMap(ada.ID, {{"jwt", token}}))
      return 1;
    const double seed_s = std::chrono::duration<double>(Clock::now() - seed_t0).count();

    morvane::router::BindAllHandlers();
    std::unique_ptr<web::Engine> engine = morvane::router::GetWebEngine();
    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.io_threads = 2;
    options.handler_threads = 8;
    web::Server server(*engine, options);
    if (std::string e = server.Start(); !e.empty()) {
      std::fprintf(stderr, "server: %s\n", e.c_str());
      return 1;
    }
    const unsigned short port = server.port();
    const std::string query = "?project_id=" + pid;
    auto one = [&](int i, std::uint64_t n) {
      return "/api/v2/issue/" + std::to_string(first_id + (std::uint64_t(i) * 7919 + n * 31) % issues) + query;
    };
    auto list = [&](int i, std::uint64_t n) {
      return "/api/v2/issues" + query + "&page=" + std::to_string(1 + (std::uint64_t(i) + n) % 50) +
             "&page_size=20";
    };
    // Warm the caches (token, policy, dictionaries, statements) on both routes.
    LoadHttp(port, 1, 4, token, one);
    LoadHttp(port, 1, 4, token, list);
    const double idle_rss = RssMiB();
    std::size_t one_bytes = 0, list_bytes = 0;
    const std::size_t one_statements = StatementsOf(port, token, one(0, 0), one_bytes);
    const std::size_t list_statements = StatementsOf(port, token, list(0, 0), list_bytes);

    std::printf("%llu issues (seeded in %.1f s), %d s per run, server: %d I/O + %d handler threads, "
                "list page of 20 rows (the nearest served size to 25)\n",
                static_cast<unsigned long long>(issues), seed_s, seconds, options.io_threads,
                options.handler_threads);
    std::printf("per request: one issue %zu statements, %zu answer bytes; list page %zu statements, %zu bytes\n",
                one_statements, one_bytes, list_statements, list_bytes);
    std::printf("%-5s %-22s %11s %9s %9s %7s %10s %9s\n", "conns", "what", "requests/s", "p50 ms", "p99 ms", "errors",
                "CPU us/req", "DB us/req");
    // Adds the MariaDB server's CPU per request to what a load run measured.
    auto with_db = [&](auto load) {
      const double db0 = DatabaseCpuUs();
      Figures f = load();
      if (db0 >= 0 && f.rps > 0) f.db_us = (DatabaseCpuUs() - db0) / (f.rps * seconds);
      return f;
    };
    double load_rss = 0;
    // BENCH_ONLY=one, =list, =point or =mapper loads that alone (for a profiler's run).
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    auto runs = [&](const char* what) { return only.empty() || only == what; };
    // BENCH_CONNS=N runs that one concurrency alone (8 or 32 by default).
    std::vector<int> concurrencies{8, 32};
    if (const char* c = std::getenv("BENCH_CONNS"); c && std::atoi(c) > 0) concurrencies = {std::atoi(c)};
    for (int conns : concurrencies) {
      Figures db = runs("point") ? with_db([&] { return LoadPointSelect(o, seconds, conns, first_id, issues); })
                                 : Figures{};
      Figures mapped =
          runs("mapper") ? with_db([&] { return LoadMapperSelect(seconds, conns, first_id, issues); }) : Figures{};
      Figures get = runs("one") ? with_db([&] { return LoadHttp(port, seconds, conns, token, one); }) : Figures{};
      load_rss = std::max(load_rss, RssMiB());
      Figures page = runs("list") ? with_db([&] { return LoadHttp(port, seconds, conns, token, list); }) : Figures{};
      load_rss = std::max(load_rss, RssMiB());
      // The same issue reads with an operation record per request, as scripts/run configures the server.
      Figures recorded{};
      if (runs("records")) {
        GlobalConfig.System.LogOperationRecord = true;
        recorded = with_db([&] { return LoadHttp(port, seconds, conns, token, one); });
        morvane::middleware::FlushOperationRecords();
        GlobalConfig.System.LogOperationRecord = false;
        load_rss = std::max(load_rss, RssMiB());
      }
      auto row = [&](const char* what, const Figures& f) {
        std::printf("%-5d %-22s %11.0f %9.3f %9.3f %7ld %10.0f %9.0f\n", conns, what, f.rps, f.p50_ms, f.p99_ms,
                    f.errors, f.cpu_us, f.db_us);
      };
      row("MariaDB point select", db);
      row("mapper point select", mapped);
      row("GET one issue", get);
      row("GET list page", page);
      row("GET one issue, records", recorded);
      std::printf("%-5d one issue / point select: %.3f, with records %.3f (aim at least 0.5); list / one issue: "
                  "p50 %.2fx (aim within 2x); p99 one issue / point select: %.2fx (aim within 3x)\n",
                  conns, db.rps > 0 ? get.rps / db.rps : 0.0, db.rps > 0 ? recorded.rps / db.rps : 0.0,
                  get.p50_ms > 0 ? page.p50_ms / get.p50_ms : 0.0, db.p99_ms > 0 ? get.p99_ms / db.p99_ms : 0.0);
    }
    std::printf("resident memory (server and load generator in one process): idle %.1f MiB, under load %.1f MiB\n",
                idle_rss, load_rss);
    server.Stop();
    status = 0;
  }
  morvane::GlobalDB.reset();
  admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return status;
}
