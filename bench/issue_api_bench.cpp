// The issue reads over HTTP through the whole chain (token, language, record,
// project permission, handler, presenter) on a project of 10,000 issues,
// against MariaDB's own point-select rate over Connector/C at the same
// concurrency on the same server, in one run on 127.0.0.1. The server runs in
// a process of its own, as `morvane start` runs it (the same start-up data
// load, change feed and server options), and this process is the load
// generator (a bare HTTP client over plain TCP, Beast over TLS). The loads
// start once the issue list's counts and keyword runs, rebuilt by the server
// in the background at each start, are settled (the wait is printed). Prints, for one issue and for a list page at 8 and 32
// connections: requests/s, p50 and p99, the CPU time per request of the
// server, of this process (the load) and of MariaDB (less sensitive to other
// load on the machine than the rates), and the table of the goals with each
// ratio measured in this run; and the server process's resident memory idle,
// under load and for a minute after the load. The same routes served by the
// least server that can answer them (see ServeFloor) are the measure of the
// rates: what this machine allows for them. One issue with an operation
// record per request is set against a bare prepared insert of the same
// record, with what InnoDB wrote per request in both, and with what the
// server's record queue saw under that load (how many requests waited for
// room and how long, the batches its writers reached and their inserts' time).
//
//   bench_issue_api [seconds per run (default 3)] [issues (default 10000)]
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (as scripts/test exports them). A database of its own is
// created, seeded as a new installation, and dropped at the end. The read
// cache (Redis) is not used; the process-wide caches are loaded and warmed.
// Numbers mean something only in a Release build on quiet cores; bench/run
// starts the servers (see there).
//
// Diagnostic options (the goal table then misses what was not run):
// BENCH_TRACE=1 prints the answer (its header and up to 3,000 bytes of its body,
// the whole body with BENCH_TRACE=all) and the statements of one request of each
// route; BENCH_ONLY=one, =list, =point (the bare point select), =mapper (the
// same read through the mapper), =records (one issue with operation records,
// and the bare insert of its record) or =tls (one issue over TLS) or =floor
// (the least server, see ServeFloor) loads only that one (several: split by commas). BENCH_POINT_SQL replaces
// the bare point select's text (one "?" for the id; a second "?", e.g. of
// "LIMIT ?", is bound to 1), to compare statement forms. BENCH_CONNS=N runs
// only that concurrency (for a profiler's run). BENCH_POINT_PAUSE_US=N makes
// each connection of the bare point select sleep N microseconds before each of
// its statements, to price the statement when the database server's thread
// sleeps between statements (its rate then falls, so that the ratios printed
// mean nothing in such a run). BENCH_SERVER_WRAP="valgrind --tool=callgrind"
// (split at blanks) starts the server process under that command, to profile
// the server alone. BENCH_AFTER_LOAD_S=N (30 to 60) watches the memory for N
// seconds after the load instead of 60. BENCH_RECORD_DDL: see RunLoads.

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.hpp"
#include "core/init_data.hpp"
#include "core/server.hpp"
#include "dao/issue.hpp"
#include "dao/issue_list_index.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/memory.hpp"
#include "initialize/install.hpp"
#include "middleware/record_queue.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/user.hpp"
#include "router/router.hpp"
#include "service/account/jwt.hpp"
#include "utils/runtime.hpp"
#include "web/engine.hpp"

extern char** environ;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
namespace orm = morvane::orm;
namespace model = morvane::model;

namespace {

using Clock = std::chrono::steady_clock;

// The goals, as ratios measured in one run.
constexpr double kOneToFloorRate = 0.8;    // one issue's rate against the floor's, at least
constexpr double kListToFloorRate = 0.7;   // a list page's rate against the floor's, at least
constexpr double kPlainToTlsRate = 1.3;    // one issue's rate over plain TCP against over TLS, at most
constexpr double kRecordToInsert = 2.0;    // what the database spends more per request with records, against
                                           // what it spends on a bare insert of the record, at most
constexpr double kRecordedP99 = 2.0;       // one issue's p99 with records against without, at most
constexpr double kIdleMiB = 64;            // the server's resident memory within 60 s of the load's end, at most
constexpr double kLoadMiB = 256;           // and under 32 connections, at most
constexpr int kIdleSeconds = 60;           // how long the memory is watched after the load

// MariaDB's counters of what InnoDB wrote: pages created (the table's new
// pages, an overflow page per answer that does not fit in its row), pages
// flushed and redo bytes. Read through the load process's handle.
struct DbWrites {
  double pages_created = 0, pages_flushed = 0, redo_bytes = 0;
};

struct Figures {
  bool ran = false;
  double rps = 0, p50_ms = 0, p99_ms = 0;
  long errors = 0;
  double server_us = -1;  // CPU time of the server process per request (-1: no server)
  double load_us = 0;     // CPU time of this process (the load) per request
  double db_us = -1;      // CPU time of the MariaDB server per request (-1: unknown)
  double rss_mib = 0;     // the server's largest resident memory seen during the run
  DbWrites writes;        // what InnoDB wrote per request (set for the runs that write)
};

// CPU time (user and system) of this process so far, in microseconds.
double OwnCpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// CPU time (user and system) of a process so far, in microseconds, from
// /proc; negative when it cannot be read.
double CpuUsOf(pid_t pid) {
  if (pid <= 0) return -1;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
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

// The MariaDB server that bench/run started, when known.
pid_t DatabasePid() {
  const char* pid = std::getenv("MORVANE_BENCH_MARIADB_PID");
  return pid && *pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

DbWrites ReadDbWrites() {
  DbWrites w;
  if (!morvane::GlobalDB) return w;
  auto value = [](const char* name) {
    std::string text;
    morvane::GlobalDB->QueryValue(
        "SELECT variable_value FROM information_schema.global_status WHERE variable_name = ?", {orm::Value::View(name)},
        text);
    return std::atof(text.c_str());
  };
  w.pages_created = value("INNODB_PAGES_CREATED");
  w.pages_flushed = value("INNODB_BUFFER_POOL_PAGES_FLUSHED");
  w.redo_bytes = value("INNODB_OS_LOG_WRITTEN");
  return w;
}

// Waits (30 s at most) until MariaDB spends less than 5% of a core, so that
// a run is not charged with what the database still does for the one before
// (writing out pages).
void WaitForQuietDatabase() {
  const pid_t db = DatabasePid();
  if (db <= 0) return;
  for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    const double cpu0 = CpuUsOf(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (CpuUsOf(db) - cpu0 < 0.05 * 250000) return;
  }
}

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB; 0 when unknown.
double StatusMiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
  }
  return 0;
}

Figures Summarise(std::vector<std::vector<double>>& per_thread, int seconds, long errors) {
  std::vector<double> all;
  for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.ran = true;
  f.rps = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    f.p50_ms = all[all.size() / 2];
    f.p99_ms = all[all.size() * 99 / 100];
  }
  f.errors = errors;
  return f;
}

// `connections` threads, each running `connection(i, stop, errors, latencies)`
// until `stop` is set after `seconds`; the figures of them all, with the CPU
// time of this process, of the server process `server` (when not 0) and of
// MariaDB, and the server's largest resident memory meanwhile.
template <class Connection>
Figures LoadThreads(int seconds, int connections, pid_t server, Connection connection) {
  const double own0 = OwnCpuUs(), server0 = CpuUsOf(server), db0 = CpuUsOf(DatabasePid());
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] { connection(i, stop, errors, latencies[static_cast<std::size_t>(i)]); });
  double rss = 0;
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (server > 0) rss = std::max(rss, StatusMiB(server, "VmRSS"));
  }
  stop = true;
  for (auto& t : threads) t.join();
  Figures f = Summarise(latencies, seconds, errors);
  const double requests = f.rps * seconds;
  if (requests > 0) {
    f.load_us = (OwnCpuUs() - own0) / requests;
    if (server > 0 && server0 >= 0) f.server_us = (CpuUsOf(server) - server0) / requests;
    if (db0 >= 0) f.db_us = (CpuUsOf(DatabasePid()) - db0) / requests;
  }
  f.rss_mib = rss;
  return f;
}

// The load over plain TCP: a bare HTTP/1.1 client on one keep-alive
// connection. The request goes out in one send; the answer is read as it
// comes, and its header is looked at only for the status and the length
// (the server answers with a length). So the load generator costs little
// beside the server it loads, as the point select's client (Connector/C)
// costs little beside MariaDB.
class BareClient {
 public:
  explicit BareClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("cannot connect");
    in_.resize(512 * 1024);
  }
  ~BareClient() { ::close(fd_); }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // One GET with the token; the answer's status and body (valid until the
  // next call). Throws when the connection fails.
  void Get(const std::string& target, const std::string& token, int& status, std::string_view& body) {
    request_.clear();
    request_.append("GET ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nx-jwt: ").append(token).append(
        "\r\n\r\n");
    for (std::size_t sent = 0; sent < request_.size();) {
      const ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
    // The bytes of an earlier answer are gone: answers come one at a time.
    std::size_t have = 0, header_end = std::string::npos;
    while (header_end == std::string::npos) {
      have += Receive(have);
      header_end = std::string_view(in_.data(), have).find("\r\n\r\n");
    }
    const std::string_view header(in_.data(), header_end);
    status = header.size() > 12 ? std::atoi(header.data() + 9) : 0;
    std::size_t length = 0;
    for (std::size_t at = header.find("\r\n"); at != std::string_view::npos; at = header.find("\r\n", at + 2)) {
      static constexpr std::string_view kLength = "content-length:";
      if (header.size() - at - 2 < kLength.size()) break;
      bool same = true;
      for (std::size_t k = 0; k < kLength.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(header[at + 2 + k])) == kLength[k];
      if (same) {
        length = std::strtoull(header.data() + at + 2 + kLength.size(), nullptr, 10);
        break;
      }
    }
    const std::size_t total = header_end + 4 + length;
    if (total > in_.size()) in_.resize(total);
    while (have < total) have += Receive(have);
    body = std::string_view(in_.data() + header_end + 4, length);
    header_ = std::string_view(in_.data(), header_end + 4);
  }

  // The status line and header fields of the last answer (valid as its body).
  std::string_view LastHeader() const { return header_; }

 private:
  std::string_view header_;
  std::size_t Receive(std::size_t at) {
    if (at == in_.size()) in_.resize(in_.size() * 2);
    const ssize_t n = ::recv(fd_, in_.data() + at, in_.size() - at, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    return static_cast<std::size_t>(n);
  }

  int fd_;
  std::string request_;
  std::string in_;
};

// One GET with the token, and its answer, over TLS.
using TlsClient = beast::ssl_stream<beast::tcp_stream>;
void Exchange(TlsClient& stream, beast::flat_buffer& buffer, const std::string& target, const std::string& token,
              http::response<http::string_body>& res) {
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("x-jwt", token);
  http::write(stream, req);
  http::read(stream, buffer, res);
}

bool Answered(int status, std::string_view body) { return status == 200 && body.substr(0, 10) == R"({"ret":200)"; }

// Keep-alive connections, one request at a time each, over plain TCP or TLS
// (`tls` set); `target(i, n)` is the n-th request of connection i.
template <class Target>
Figures LoadHttp(unsigned short port, ssl::context* tls, pid_t server, int seconds, int connections,
                 const std::string& token, Target target) {
  return LoadThreads(seconds, connections, server, [&](int i, std::atomic<bool>& stop, std::atomic<long>& errors,
                                                       std::vector<double>& mine) {
    try {
      if (!tls) {
        BareClient conn(port);
        for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
          int status = 0;
          std::string_view body;
          const auto t0 = Clock::now();
          conn.Get(target(i, n), token, status, body);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (!Answered(status, body)) ++errors;
        }
        return;
      }
      asio::io_context ioc;
      TlsClient stream(ioc, *tls);
      beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      stream.handshake(ssl::stream_base::client);
      // Room for a whole answer, so that an answer is read in a few calls
      // rather than 512 bytes at a time.
      beast::flat_buffer buffer;
      buffer.reserve(256 * 1024);
      for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        http::response<http::string_body> res;
        const auto t0 = Clock::now();
        Exchange(stream, buffer, target(i, n), token, res);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!Answered(res.result_int(), res.body())) ++errors;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connection %d: %s\n", i, e.what());
      ++errors;
    }
  });
}

// The same concurrency straight to MariaDB: one connection per thread, one
// prepared "SELECT * FROM issue WHERE id = ?" after the other, every row read.
Figures LoadPointSelect(const orm::Options& o, int seconds, int connections, std::uint64_t first,
                        std::uint64_t count) {
  return LoadThreads(seconds, connections, 0, [&](int i, std::atomic<bool>& stop, std::atomic<long>& errors,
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

// A bare insert of an operation record, at the same concurrency: one
// connection per thread, one prepared single-row INSERT of `record` (a record
// the server stored, read back) after the other, each its own transaction.
// What the database spends on it is what storing the record costs at least.
Figures LoadRecordInsert(const orm::Options& o, int seconds, int connections, const model::MiddleOperationRecord& record) {
  return LoadThreads(seconds, connections, 0, [&](int, std::atomic<bool>& stop, std::atomic<long>& errors,
                                                  std::vector<double>& mine) {
    mysql_thread_init();
    MYSQL* db = mysql_init(nullptr);
    MYSQL_STMT* st = nullptr;
    const std::string sql =
        "INSERT INTO middle_operation_record (ip, method, path, query, status, agent, latency, error_message, "
        "request_header, body, response_header, response, user_id, project_id, created_at) VALUES "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    if (mysql_real_connect(db, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                           nullptr, 0) &&
        (st = mysql_stmt_init(db)) && !mysql_stmt_prepare(st, sql.c_str(), sql.size())) {
      const std::string* texts[] = {&record.Ip,           &record.Method,        &record.Path,
                                    &record.Query,        &record.Agent,         &record.ErrorMessage,
                                    &record.RequestHeader, &record.Body,         &record.ResponseHeader,
                                    &record.Response};
      const int text_at[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11};
      long long numbers[] = {record.Status, record.Latency, static_cast<long long>(record.UserID),
                             static_cast<long long>(record.ProjectId), record.CreatedAt};
      const int number_at[] = {4, 6, 12, 13, 14};
      MYSQL_BIND params[15]{};
      unsigned long lengths[10];
      for (int k = 0; k < 10; ++k) {
        lengths[k] = texts[k]->size();
        params[text_at[k]].buffer_type = MYSQL_TYPE_STRING;
        params[text_at[k]].buffer = const_cast<char*>(texts[k]->data());
        params[text_at[k]].buffer_length = lengths[k];
        params[text_at[k]].length = &lengths[k];
      }
      for (int k = 0; k < 5; ++k) {
        params[number_at[k]].buffer_type = MYSQL_TYPE_LONGLONG;
        params[number_at[k]].buffer = &numbers[k];
      }
      mysql_stmt_bind_param(st, params);
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        if (mysql_stmt_execute(st)) ++errors;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    } else {
      std::fprintf(stderr, "record insert: %s\n", st ? mysql_stmt_error(st) : mysql_error(db));
      ++errors;
    }
    if (st) mysql_stmt_close(st);
    mysql_close(db);
    mysql_thread_end();
  });
}

// The same read of one issue by id through the mapper (the issue's data-access
// object over a pool as the server's), at the same concurrency.
Figures LoadMapperSelect(int seconds, int connections, std::uint64_t first, std::uint64_t count) {
  return LoadThreads(seconds, connections, 0, [&](int i, std::atomic<bool>& stop, std::atomic<long>& errors,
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

// The settings of both processes: the server's and the seeding's.
void Configure() {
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
}

// The server's pool as the run configuration sets it (scripts/run): with
// fewer idle connections than the handler threads and the record writers use
// at once, statements would open and close connections (and lose their
// prepared statements) under load.
orm::Options ServerPool(orm::Options o) {
  o.max_idle = 32;
  o.max_open = 100;
  return o;
}

// ---------------------------------------------------------------- the server process

// The statements that one request sends to the database when the same
// request has just been served (the near copies are warm then, as under
// load): the trace hook of the handle, the change feed's reads left out; and
// the answer's size.
struct Counted {
  std::size_t statements = 0, bytes = 0;
};

Counted StatementsOf(unsigned short port, const std::string& token, const std::string& target) {
  BareClient conn(port);
  int status = 0;
  std::string_view body;
  conn.Get(target, token, status, body);
  std::mutex mu;
  std::vector<std::string> trace;
  morvane::GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
    if (e.sql.find("middle_change_notice") != std::string_view::npos) return;
    std::lock_guard lock(mu);
    trace.emplace_back(std::string(e.sql) + "  [" + e.where.file_name() + ":" + std::to_string(e.where.line()) + "]");
  });
  conn.Get(target, token, status, body);
  morvane::GlobalDB->SetTrace(nullptr);
  const bool show = std::getenv("BENCH_TRACE") != nullptr;
  if (show)
    std::fprintf(stderr, "%s\n%.*s%.*s\n", target.c_str(), int(conn.LastHeader().size()), conn.LastHeader().data(),
                 int(std::string_view(std::getenv("BENCH_TRACE")) == "all" ? body.size()
                                                                           : std::min<std::size_t>(body.size(), 3000)),
                 body.data());
  std::lock_guard lock(mu);
  if (show)
    for (const auto& sql : trace) std::fprintf(stderr, "  %s\n", sql.c_str());
  return {trace.size(), body.size()};
}

// Serves the database as `morvane start` does, on an ephemeral 127.0.0.1
// port, over TLS when a certificate and key are given. Says "listening
// <port>" on standard output, then answers the lines of standard input:
// "records on", "records off" (operation records, written before the
// answer), "count <token> <target>" (the statements of one request),
// "settle" (waits until the issue list's counts and keyword runs are rebuilt
// and every noted change is folded; says the seconds waited, -1 after half an
// hour), "profile zero" (under callgrind, drops what was counted so far) and
// "stop" (also the end of the input).
int Serve(const std::string& database, const std::string& cert, const std::string& key) {
  // The allocator's bounds, as the server's first start-up stage sets them.
  morvane::KeepFreedMemory();
  // The answers go to the standard output as it was; what the server prints
  // of its own (the banner, the language matcher's lines) to nowhere.
  std::FILE* answers = ::fdopen(::dup(1), "w");
  if (!answers) return 1;
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  Configure();
  using morvane::GlobalConfig;
  if (!cert.empty()) {
    GlobalConfig.SSL.EnableSSL = true;
    GlobalConfig.SSL.SSLPem = cert;
    GlobalConfig.SSL.SSLKey = key;
  }
  orm::Options o;
  morvane::bench::ServerAddress(o);
  o.database = database;
  morvane::GlobalDB = morvane::bench::OpenDatabase(ServerPool(o));
  if (!morvane::GlobalDB) return 1;
  morvane::router::BindAllHandlers();
  std::unique_ptr<web::Engine> engine = morvane::router::GetWebEngine();
  std::ostringstream banner;
  morvane::core::RunOptions run;
  run.load_data = [] {
    // The issue list's counts and keyword runs are rebuilt and kept in the
    // background, as the server's start-up does; until they are, a list page
    // counts on the issue table.
    morvane::dao::StartIssueListWork();
    morvane::core::InitServerData();
    (void)morvane::service::LoadJwtBlacklist();
  };
  run.out = &banner;
  run.address = "127.0.0.1";
  run.use_config_port = false;
  run.take_signals = false;
  std::mutex mu;
  std::condition_variable cv;
  unsigned short port = 0;
  run.on_listening = [&](unsigned short p) {
    std::lock_guard lock(mu);
    port = p;
    cv.notify_all();
  };
  int status = 0;
  bool ended = false;
  std::thread serving([&] {
    status = morvane::core::RunsServer(*engine, run);
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return port != 0 || ended; });
  }
  if (port == 0) {
    serving.join();
    return status ? status : 1;
  }
  std::fprintf(answers, "listening %u\n", port);
  std::fflush(answers);
  char line[8192];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    if (command == "stop") break;
    if (command == "records on") {
      GlobalConfig.System.LogOperationRecord = true;
      std::fprintf(answers, "ok\n");
    } else if (command == "records off") {
      GlobalConfig.System.LogOperationRecord = false;
      morvane::middleware::FlushOperationRecords();
      std::fprintf(answers, "ok\n");
    } else if (command == "record stats") {
      // The record queue's figures since the last ask: pushes, those that
      // waited for room and their mean and longest wait (ms), batches, their
      // mean and largest size (records), the sink's mean and longest time (ms).
      const morvane::middleware::RecordQueue::Stats st = morvane::middleware::TakeOperationRecordStats();
      auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
      std::fprintf(answers, "%llu %llu %.3f %.3f %llu %.1f %zu %.3f %.3f\n",
                   static_cast<unsigned long long>(st.pushes), static_cast<unsigned long long>(st.waits),
                   st.waits ? ms(st.waited) / static_cast<double>(st.waits) : 0.0, ms(st.longest_wait),
                   static_cast<unsigned long long>(st.batches),
                   st.batches ? static_cast<double>(st.batched) / static_cast<double>(st.batches) : 0.0,
                   st.largest_batch, st.batches ? ms(st.writing) / static_cast<double>(st.batches) : 0.0,
                   ms(st.longest_write));
    } else if (command == "heap") {
      // What the allocator holds: in use, and free but kept.
      const struct mallinfo2 m = mallinfo2();
      std::fprintf(answers, "%.1f %.1f\n", static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20),
                   static_cast<double>(m.fordblks) / (1 << 20));
    } else if (command == "settle") {
      const auto t0 = std::chrono::steady_clock::now();
      double waited = -1;
      while (std::chrono::steady_clock::now() - t0 < std::chrono::minutes(30)) {
        morvane::dao::ForgetIssueListIndexCheck();
        std::int64_t pending = 1;
        if (morvane::dao::IssueListIndexReady() &&
            !morvane::GlobalDB->QueryNumber(
                "SELECT EXISTS (SELECT 1 FROM `issue_tally_change`) + EXISTS (SELECT 1 FROM `issue_gram_change`) + "
                "(SELECT COUNT(*) FROM `issue_list_state` WHERE `id` = 1 AND `grams_kind` = 0)",
                {}, pending) &&
            pending == 0) {
          waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::fprintf(answers, "%.1f\n", waited);
    } else if (command == "profile zero") {
      // Under callgrind (BENCH_SERVER_WRAP), the counts from here on only:
      // the loads, without the start-up, the rebuild and the warm-up.
#ifdef CALLGRIND_ZERO_STATS
      CALLGRIND_ZERO_STATS;
#endif
      std::fprintf(answers, "ok\n");
    } else if (command.rfind("count ", 0) == 0) {
      std::istringstream words(command.substr(6));
      std::string token, target;
      words >> token >> target;
      const Counted c = StatementsOf(port, token, target);
      std::fprintf(answers, "%zu %zu\n", c.statements, c.bytes);
    } else {
      std::fprintf(answers, "unknown\n");
    }
    std::fflush(answers);
  }
  morvane::core::RequestStop();
  serving.join();
  morvane::dao::StopIssueListWork();
  morvane::GlobalDB.reset();
  return status;
}

// ---------------------------------------------------------------- the floor

// What any server with a blocking database client pays here, at the least: a
// thread per connection that reads the request, sends the one prepared
// statement the route needs on a connection of its own (the issue's point
// select, or the list page's 20 rows of the project from the page's first id,
// as the server reads a page whose start it remembers), reads the rows and sends
// an answer of the real answer's size, doing nothing else (no parsing beyond
// the id or the page, no token, no permission, no JSON). Its rates against the
// point select's are the ceiling of the HTTP flow's on this machine. Says
// "listening <port>", then stops at the end of its standard input.
int ServeFloor(const std::string& database, std::size_t one_bytes, std::size_t list_bytes, std::uint64_t project,
               std::uint64_t last_id) {
  orm::Options o;
  morvane::bench::ServerAddress(o);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 128) ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len))
    return 1;
  // An answer of `bytes` bytes with its header.
  struct Canned {
    std::string header, body;
    explicit Canned(std::size_t bytes) {
      body = R"({"ret":200,"data":{"summary":")";
      body.append(bytes > body.size() + 3 ? bytes - body.size() - 3 : 0, 'x').append("\"}}");
      header = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n";
    }
  };
  static const Canned one(one_bytes), list(list_bytes);
  std::printf("listening %u\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::thread([listener, o, database, project, last_id] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::thread([fd, o, database, project, last_id] {
        mysql_thread_init();
        MYSQL* db = mysql_init(nullptr);
        MYSQL_STMT* by_id = nullptr;
        MYSQL_STMT* page = nullptr;
        unsigned long long id = 0, project_id = project, top = 0, rows = 20;
        MYSQL_BIND id_param{};
        id_param.buffer_type = MYSQL_TYPE_LONGLONG;
        id_param.buffer = &id;
        id_param.is_unsigned = 1;
        MYSQL_BIND page_params[3] = {id_param, id_param, id_param};
        page_params[0].buffer = &project_id;
        page_params[1].buffer = &top;
        page_params[2].buffer = &rows;
        auto prepare = [&](MYSQL_STMT*& st, const char* sql, MYSQL_BIND* params) {
          st = mysql_stmt_init(db);
          return st && !mysql_stmt_prepare(st, sql, std::strlen(sql)) && !mysql_stmt_bind_param(st, params);
        };
        if (mysql_real_connect(db, o.host.c_str(), o.user.c_str(), o.password.c_str(), database.c_str(), o.port,
                               nullptr, 0) &&
            prepare(by_id, "SELECT * FROM issue WHERE id = ?", &id_param) &&
            prepare(page,
                    "SELECT * FROM issue FORCE INDEX (project_id) WHERE project_id = ? AND id <= ? ORDER BY id DESC "
                    "LIMIT ?",
                    page_params)) {
          const int on = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          std::string in(4096, '\0');
          std::size_t have = 0;
          for (;;) {
            const ssize_t n = ::recv(fd, in.data() + have, in.size() - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            const std::string_view got(in.data(), have);
            const std::size_t end = got.find("\r\n\r\n");
            if (end == std::string_view::npos) {
              if (have == in.size()) break;
              continue;
            }
            const std::string_view head = got.substr(0, end);
            MYSQL_STMT* st = by_id;
            const Canned* answer = &one;
            if (const std::size_t at = head.find("/issue/"); at != std::string_view::npos) {
              id = std::strtoull(head.data() + at + 7, nullptr, 10);
            } else {
              const std::size_t at_page = head.find("&page=");
              const unsigned long long number =
                  at_page == std::string_view::npos ? 1 : std::strtoull(head.data() + at_page + 6, nullptr, 10);
              // The project's ids are dense: the page starts where the server's
              // remembered start of that page would have it.
              top = last_id - (number > 0 ? number - 1 : 0) * rows;
              st = page;
              answer = &list;
            }
            // A failed statement closes the connection: the client counts an error.
            if (mysql_stmt_execute(st) || mysql_stmt_store_result(st)) break;
            while (mysql_stmt_fetch(st) == 0) {
            }
            mysql_stmt_free_result(st);
            iovec parts[2] = {{const_cast<char*>(answer->header.data()), answer->header.size()},
                              {const_cast<char*>(answer->body.data()), answer->body.size()}};
            msghdr m{};
            m.msg_iov = parts;
            m.msg_iovlen = 2;
            bool sent_all = true;
            for (std::size_t left = parts[0].iov_len + parts[1].iov_len; left > 0;) {
              const ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL);
              if (sent <= 0) {
                sent_all = false;
                break;
              }
              left -= static_cast<std::size_t>(sent);
              // What was not taken at once: the rest of the parts.
              for (std::size_t done = static_cast<std::size_t>(sent); done > 0 && m.msg_iovlen > 0;) {
                const std::size_t step = std::min(done, m.msg_iov[0].iov_len);
                m.msg_iov[0].iov_base = static_cast<char*>(m.msg_iov[0].iov_base) + step;
                m.msg_iov[0].iov_len -= step;
                done -= step;
                if (m.msg_iov[0].iov_len == 0) {
                  ++m.msg_iov;
                  --m.msg_iovlen;
                }
              }
            }
            if (!sent_all) break;
            // Requests come one at a time: what follows the header is the next one's.
            have -= end + 4;
            std::memmove(in.data(), in.data() + end + 4, have);
          }
        }
        if (by_id) mysql_stmt_close(by_id);
        if (page) mysql_stmt_close(page);
        mysql_close(db);
        mysql_thread_end();
        ::close(fd);
      }).detach();
    }
  }).detach();
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::string_view(line).rfind("stop", 0) == 0) break;
  }
  std::_Exit(0);
}

// ---------------------------------------------------------------- the load process

// A server process of this program, spoken to through its standard input and output.
class ServerProcess {
 public:
  ~ServerProcess() { Stop(); }

  // Starts it and waits until it listens; false (with the reason printed) when it cannot.
  bool Start(const std::string& self, const std::string& database, const std::string& cert = {},
             const std::string& key = {}) {
    std::vector<std::string> args{self, "--serve", database};
    if (!cert.empty()) args.insert(args.end(), {cert, key});
    return StartWith(std::move(args));
  }

  // The same with the program's arguments given whole.
  bool StartWith(std::vector<std::string> program) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return false;
    std::vector<std::string> args;
    if (const char* wrap = std::getenv("BENCH_SERVER_WRAP"); wrap && *wrap) {
      std::istringstream words(wrap);
      for (std::string w; words >> w;) args.push_back(w);
    }
    args.insert(args.end(), program.begin(), program.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    if (spawned != 0) {
      pid_ = 0;
      std::fprintf(stderr, "server: cannot start %s\n", argv[0]);
      return false;
    }
    const std::string said = ReadLine();
    if (said.rfind("listening ", 0) != 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
      std::fprintf(stderr, "server: did not start (%s)\n",
                   WIFSIGNALED(status) ? ("signal " + std::to_string(WTERMSIG(status))).c_str()
                                       : ("status " + std::to_string(WEXITSTATUS(status))).c_str());
      return false;
    }
    port_ = static_cast<unsigned short>(std::atoi(said.c_str() + 10));
    return true;
  }

  // Sends a line and returns the answer's line.
  std::string Ask(const std::string& line) {
    if (!to_) return {};
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    return ReadLine();
  }

  void Stop() {
    if (to_) {
      std::fprintf(to_, "stop\n");
      std::fclose(to_);
      to_ = nullptr;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (from_) {
      std::fclose(from_);
      from_ = nullptr;
    }
  }

  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }

 private:
  std::string ReadLine() {
    char line[4096];
    if (!from_ || !std::fgets(line, sizeof line, from_)) return {};
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  pid_t pid_ = 0;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  unsigned short port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
bool MakeCertificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) return false;
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  bool ok = false;
  if (std::FILE* f = std::fopen(cert_path.c_str(), "wb")) {
    ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen(key_path.c_str(), "wb")) {
    ok = ok && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

bool Exec(const std::string& sql) {
  orm::Error e = morvane::GlobalDB->Exec(sql, {});
  if (e) std::fprintf(stderr, "%s: %s\n", sql.c_str(), e.message().c_str());
  return !e;
}

// A ratio against its goal: "0.523 (at least 0.5: met)".
std::string Against(double value, double goal, bool at_least, const char* unit, bool known) {
  if (!known) return "not run";
  char text[96];
  const bool met = at_least ? value >= goal : value <= goal;
  std::snprintf(text, sizeof text, "%.3f%s (%s %g%s: %s)", value, unit, at_least ? "at least" : "at most", goal, unit,
                met ? "met" : "NOT met");
  return text;
}

// Seeds the database, starts the server process and loads it; the process's status.
int RunLoads(const std::string& self, int seconds, std::uint64_t issues) {
  Configure();
  orm::Options o;
  auto admin = morvane::bench::OpenBenchDatabase("mvb_api_", o);
  if (!admin) return 1;
  morvane::GlobalDB = morvane::bench::OpenDatabase(ServerPool(o));
  if (!morvane::GlobalDB) return 1;
  const std::filesystem::path files =
      std::filesystem::temp_directory_path() / ("mvb-api-" + std::to_string(::getpid()));
  int status = 1;
  [&] {
    const auto seed_t0 = Clock::now();
    morvane::initialize::InstallRun install;
    install.language = "en";
    install.yes = true;
    install.db = morvane::GlobalDB.get();
    install.dbname = o.database;
    std::ostringstream quiet;
    std::istringstream no_answers;
    install.out = &quiet;
    install.in = &no_answers;
    install.log.info = [](std::string_view) {};
    install.log.warn = [](std::string_view, std::string_view) {};
    install.log.error = [](std::string_view m, std::string_view e) {
      std::fprintf(stderr, "%.*s: %.*s\n", int(m.size()), m.data(), int(e.size()), e.data());
    };
    if (morvane::initialize::MigrateDatabase(install).failure) return;
    // BENCH_RECORD_DDL: statements (split by ";") run after the migration, to
    // compare options of the record table in one binary, e.g.
    // "ALTER TABLE middle_operation_record MODIFY response longtext".
    if (const char* ddl = std::getenv("BENCH_RECORD_DDL"); ddl && *ddl) {
      std::istringstream statements(ddl);
      for (std::string sql; std::getline(statements, sql, ';');)
        if (sql.find_first_not_of(' ') != std::string::npos && !Exec(sql)) return;
    }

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
    if (morvane::GlobalDB->Insert(ada) || morvane::GlobalDB->Insert(project)) return;
    const std::string pid = std::to_string(project.ID);
    if (!Exec("INSERT INTO project_user_role (project_id, user_id, role_id) VALUES (" + pid + ", " +
              std::to_string(ada.ID) + ", 901)") ||
        !Exec("INSERT INTO project_role_relation (project_id, role_id, perm_key) VALUES (" + pid +
              ", 901, 'PermProjectView')"))
      return;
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
        if (orm::Error err = morvane::GlobalDB->Insert(batch)) {
          std::fprintf(stderr, "issues: %s\n", err.message().c_str());
          return;
        }
        if (!first_id) first_id = batch.front().ID;
        batch.clear();
      }
    }
    std::string token;
    std::int64_t expires_at = 0;
    if (morvane::service::SignJwt(ada, token, expires_at) ||
        morvane::dao::GetUserMainDao().UpdateByMap(ada.ID, {{"jwt", token}}))
      return;
    const double seed_s = std::chrono::duration<double>(Clock::now() - seed_t0).count();

    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    // BENCH_ONLY may name several, split by commas ("point,floor").
    auto runs = [&](const char* what) {
      return only.empty() || ("," + only + ",").find("," + std::string(what) + ",") != std::string::npos;
    };
    ServerProcess server;
    if (!server.Start(self, o.database)) return;
    // The same server over TLS, in a process of its own, for its rows alone.
    ServerProcess tls_server;
    ssl::context tls_client(ssl::context::tls_client);
    tls_client.set_verify_mode(ssl::verify_none);
    if (runs("tls")) {
      std::filesystem::create_directories(files);
      const std::string cert = (files / "cert.pem").string(), key = (files / "key.pem").string();
      if (!MakeCertificate(cert, key) || !tls_server.Start(self, o.database, cert, key)) return;
    }
    const std::string query = "?project_id=" + pid;
    auto one = [&](int i, std::uint64_t n) {
      return "/api/v2/issue/" + std::to_string(first_id + (std::uint64_t(i) * 7919 + n * 31) % issues) + query;
    };
    auto list = [&](int i, std::uint64_t n) {
      return "/api/v2/issues" + query + "&page=" + std::to_string(1 + (std::uint64_t(i) + n) % 50) +
             "&page_size=20";
    };
    // A list page right after the start, then the wait for the background
    // rebuild of the list's counts and keyword runs (the list counts on the
    // issue table until then): the loads measure the settled server.
    double fresh_ms = 0;
    {
      BareClient conn(server.port());
      int status = 0;
      std::string_view body;
      const auto t0 = Clock::now();
      conn.Get(list(0, 0), token, status, body);
      fresh_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    const std::string settled_s = server.Ask("settle");
    if (settled_s.empty() || settled_s.rfind("-1", 0) == 0) {
      std::fprintf(stderr, "the issue list's counts and runs did not settle\n");
      return;
    }
    // Warm the caches (token, policy, dictionaries, statements) on both routes.
    LoadHttp(server.port(), nullptr, 0, 1, 4, token, one);
    LoadHttp(server.port(), nullptr, 0, 1, 4, token, list);
    if (runs("tls")) LoadHttp(tls_server.port(), &tls_client, 0, 1, 4, token, one);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle_rss = StatusMiB(server.pid(), "VmRSS");
    std::size_t counted[2][2] = {};
    {
      const std::string targets[] = {one(0, 0), list(0, 0)};
      for (int r = 0; r < 2; ++r) {
        std::istringstream said(server.Ask("count " + token + " " + targets[r]));
        said >> counted[r][0] >> counted[r][1];
      }
    }
    server.Ask("profile zero");

    // The floor: the least server (see ServeFloor), answering as many bytes as the server's answers.
    ServerProcess floor;
    if (runs("floor") &&
        !floor.StartWith({self, "--floor", o.database, std::to_string(counted[0][1]), std::to_string(counted[1][1]), pid,
                                        std::to_string(first_id + issues - 1)}))
      return;
    std::printf("%llu issues (seeded in %.1f s), %d s per run; the server in its own process (pid %d) as `morvane "
                "start` runs it; list page of 20 rows (the nearest served size to 25)\n",
                static_cast<unsigned long long>(issues), seed_s, seconds, static_cast<int>(server.pid()));
    std::printf("per request: one issue %zu statements, %zu answer bytes; list page %zu statements, %zu bytes\n",
                counted[0][0], counted[0][1], counted[1][0], counted[1][1]);
    std::printf("the list's counts and keyword runs settled %s s after the start (a list page took %.1f ms "
                "right after it)\n",
                settled_s.c_str(), fresh_ms);
    // A record as the server stores it for one issue read, read back: the
    // bare insert's row.
    model::MiddleOperationRecord stored;
    if (runs("records")) {
      server.Ask("records on");
      BareClient conn(server.port());
      int status = 0;
      std::string_view body;
      conn.Get(one(0, 0), token, status, body);
      server.Ask("records off");
      if (orm::Error e = orm::From<model::MiddleOperationRecord>(*morvane::GlobalDB).Order("id desc").First(stored)) {
        std::fprintf(stderr, "stored record: %s\n", e.message().c_str());
        return;
      }
      std::printf("operation record of one issue: %zu bytes of texts, its answer %zu bytes\n",
                  stored.Ip.size() + stored.Method.size() + stored.Path.size() + stored.Query.size() +
                      stored.Agent.size() + stored.ErrorMessage.size() + stored.RequestHeader.size() +
                      stored.Body.size() + stored.ResponseHeader.size() + stored.Response.size(),
                  stored.Response.size());
    }
    std::printf("CPU us/req: of the server process, of this process (the load generator, or the point-select "
                "client), of MariaDB\n");
    std::printf("%-5s %-24s %11s %9s %9s %7s %10s %9s %9s\n", "conns", "what", "requests/s", "p50 ms", "p99 ms",
                "errors", "server us", "load us", "DB us");
    std::fflush(stdout);
    std::vector<int> concurrencies{8, 32};
    if (const char* c = std::getenv("BENCH_CONNS"); c && std::atoi(c) > 0) concurrencies = {std::atoi(c)};
    struct Round {
      int conns;
      Figures point, mapper, one, list, recorded, insert, tls, floor, floor_list;
      std::string queue;  // the record queue's figures of the recorded run, as the server said them
    };
    std::vector<Round> rounds;
    double load_rss = 0;
    for (int conns : concurrencies) {
      Round r{conns, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
      const pid_t at = server.pid();
      if (runs("point")) r.point = LoadPointSelect(o, seconds, conns, first_id, issues);
      if (runs("mapper")) r.mapper = LoadMapperSelect(seconds, conns, first_id, issues);
      // Each route's run and its floor's follow each other, and TLS comes
      // right after plain, so that a ratio compares runs a few seconds apart:
      // on a shared machine the load of other work drifts within a round.
      if (runs("one")) r.one = LoadHttp(server.port(), nullptr, at, seconds, conns, token, one);
      if (runs("floor")) r.floor = LoadHttp(floor.port(), nullptr, floor.pid(), seconds, conns, token, one);
      if (runs("tls")) r.tls = LoadHttp(tls_server.port(), &tls_client, tls_server.pid(), seconds, conns, token, one);
      if (runs("list")) r.list = LoadHttp(server.port(), nullptr, at, seconds, conns, token, list);
      if (runs("floor")) r.floor_list = LoadHttp(floor.port(), nullptr, floor.pid(), seconds, conns, token, list);
      rounds.push_back(r);
    }
    // What InnoDB writes per request during a run.
    auto with_writes = [&](auto run) {
      WaitForQuietDatabase();
      const DbWrites w0 = ReadDbWrites();
      Figures f = run();
      const DbWrites w1 = ReadDbWrites();
      const double requests = f.rps > 0 ? f.rps * seconds : 1;
      f.writes = {(w1.pages_created - w0.pages_created) / requests, (w1.pages_flushed - w0.pages_flushed) / requests,
                  (w1.redo_bytes - w0.redo_bytes) / requests};
      return f;
    };
    // The same issue reads with an operation record per request, as
    // scripts/run configures the server, and the bare insert of the record;
    // last, each after the database has written out what the run before
    // left, since both leave pages to write for a while after them.
    if (runs("records")) {
      for (Round& r : rounds) {
        r.recorded = with_writes([&] {
          server.Ask("records on");
          server.Ask("record stats");
          Figures f = LoadHttp(server.port(), nullptr, server.pid(), seconds, r.conns, token, one);
          // Taken as the load ends: the batches written afterwards are not under load.
          r.queue = server.Ask("record stats");
          server.Ask("records off");
          return f;
        });
        r.insert = with_writes([&] { return LoadRecordInsert(o, seconds, r.conns, stored); });
      }
    }
    for (const Round& r : rounds) {
      for (const Figures* f : {&r.one, &r.list, &r.recorded}) load_rss = std::max(load_rss, f->rss_mib);
      auto row = [&](const char* what, const Figures& f) {
        if (!f.ran) return;
        char server_us[16] = "-", db_us[16] = "-";
        if (f.server_us >= 0) std::snprintf(server_us, sizeof server_us, "%.0f", f.server_us);
        if (f.db_us >= 0) std::snprintf(db_us, sizeof db_us, "%.0f", f.db_us);
        std::printf("%-5d %-24s %11.0f %9.3f %9.3f %7ld %10s %9.0f %9s\n", r.conns, what, f.rps, f.p50_ms, f.p99_ms,
                    f.errors, server_us, f.load_us, db_us);
      };
      row("MariaDB point select", r.point);
      row("mapper point select", r.mapper);
      row("GET one issue", r.one);
      row("GET list page", r.list);
      row("GET one issue, TLS", r.tls);
      row("GET one issue, records", r.recorded);
      row("MariaDB record insert", r.insert);
      row("floor: one issue", r.floor);
      row("floor: list page", r.floor_list);
    }
    const double peak_rss = StatusMiB(server.pid(), "VmHWM");
    if (runs("records")) {
      std::printf("\nInnoDB's writes per request: pages created, pages flushed, redo KB\n");
      for (const Round& r : rounds) {
        for (auto [what, f] : {std::pair{"GET one issue, records", &r.recorded}, {"MariaDB record insert", &r.insert}})
          std::printf("%-5d %-24s %8.2f %8.2f %8.1f\n", r.conns, what, f->writes.pages_created, f->writes.pages_flushed,
                      f->writes.redo_bytes / 1024);
      }
      std::printf("\nthe record queue under load: pushes, share that waited for room, their mean and longest wait "
                  "ms; batches written, their mean and largest size, the insert's mean and longest ms\n");
      for (const Round& r : rounds) {
        std::istringstream said(r.queue);
        double pushes = 0, waits = 0, wait_ms = 0, longest_wait = 0, batches = 0, size = 0, largest = 0, write_ms = 0,
               longest_write = 0;
        said >> pushes >> waits >> wait_ms >> longest_wait >> batches >> size >> largest >> write_ms >> longest_write;
        std::printf("%-5d %9.0f %6.3f %8.3f %8.3f %8.0f %6.1f %5.0f %8.3f %8.3f\n", r.conns, pushes,
                    pushes > 0 ? waits / pushes : 0, wait_ms, longest_wait, batches, size, largest, write_ms,
                    longest_write);
      }
    }

    // The server's resident memory after the load, once a second.
    std::vector<double> after_load;
    const char* watch = std::getenv("BENCH_AFTER_LOAD_S");
    const int watch_s = watch && *watch ? std::max(30, std::min(kIdleSeconds, std::atoi(watch))) : kIdleSeconds;
    for (int s = 0; s <= watch_s; ++s) {
      if (s) std::this_thread::sleep_for(std::chrono::seconds(1));
      after_load.push_back(StatusMiB(server.pid(), "VmRSS"));
    }

    const std::string heap = server.Ask("heap");

    std::printf("\ngoals, each ratio measured in this run:\n");
    for (const Round& r : rounds) {
      const bool floor = r.floor.ran && r.floor.rps > 0, floor_list = r.floor_list.ran && r.floor_list.rps > 0;
      std::printf("%-5d one issue / the floor, rate:          %s\n", r.conns,
                  Against(floor ? r.one.rps / r.floor.rps : 0, kOneToFloorRate, true, "", floor && r.one.ran).c_str());
      std::printf("%-5d list page / the floor, rate:          %s\n", r.conns,
                  Against(floor_list ? r.list.rps / r.floor_list.rps : 0, kListToFloorRate, true, "",
                          floor_list && r.list.ran)
                      .c_str());
      std::printf("%-5d one issue, plain / TLS, rate:         %s\n", r.conns,
                  Against(r.tls.rps > 0 ? r.one.rps / r.tls.rps : 0, kPlainToTlsRate, false, "x",
                          r.tls.ran && r.tls.rps > 0 && r.one.ran)
                      .c_str());
      const bool recorded = r.recorded.ran && r.one.ran && r.insert.ran && r.insert.db_us > 0 && r.recorded.db_us >= 0;
      const double added = r.recorded.db_us - r.one.db_us;
      std::printf("%-5d records: database us added / insert:  %s", r.conns,
                  Against(recorded ? added / r.insert.db_us : 0, kRecordToInsert, false, "x", recorded).c_str());
      if (recorded) std::printf(" (%.0f us more per request, %.0f per insert)", added, r.insert.db_us);
      std::printf("\n");
      std::printf("%-5d records: p99 of one issue, on / off:  %s\n", r.conns,
                  Against(r.one.p99_ms > 0 ? r.recorded.p99_ms / r.one.p99_ms : 0, kRecordedP99, false, "x",
                          r.recorded.ran && r.one.ran && r.one.p99_ms > 0)
                      .c_str());
      // The rates against the bare point select (no goal): the machine's state.
      if (r.point.ran && r.point.rps > 0)
        std::printf("%-5d   against the point select (no goal): one issue %.3f, records %.3f, the floor %.3f\n",
                    r.conns, r.one.rps / r.point.rps, r.recorded.rps / r.point.rps, r.floor.rps / r.point.rps);
    }
    std::printf("server resident memory, idle:           %.1f MiB (after the warm-up)\n", idle_rss);
    std::printf("server resident memory, under load:     %s (largest seen in the HTTP runs; the peak of the whole "
                "run %.1f MiB)\n",
                Against(load_rss, kLoadMiB, false, " MiB", load_rss > 0).c_str(), peak_rss);
    std::printf("server resident memory, %d s after the load: %s (at its end %.1f, after 10 s %.1f, after 30 s "
                "%.1f MiB)\n",
                watch_s, Against(after_load.back(), kIdleMiB, false, " MiB", true).c_str(), after_load[0],
                after_load[10], after_load[30]);
    std::printf("  the server's allocator then: in use and free but kept, MiB: %s\n", heap.c_str());
    server.Stop();
    tls_server.Stop();
    floor.Stop();
    status = 0;
  }();
  std::filesystem::remove_all(files);
  morvane::GlobalDB.reset();
  admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::string(argv[1]) == "--floor")
    return ServeFloor(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                      std::strtoull(argv[5], nullptr, 10), std::strtoull(argv[6], nullptr, 10));
  if (argc >= 3 && std::string(argv[1]) == "--serve")
    return Serve(argv[2], argc >= 5 ? argv[3] : "", argc >= 5 ? argv[4] : "");
  const int seconds = argc > 1 ? std::max(1, std::min(30, std::atoi(argv[1]))) : 3;
  const std::uint64_t issues = argc > 2 ? std::max(100, std::min(1000000, std::atoi(argv[2]))) : 10000;
  // The server process is this program again.
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) self = argv[0];
  signal(SIGPIPE, SIG_IGN);
  return RunLoads(self, seconds, issues);
}
