// Report data-source statements on a generated project (one large project
// beside small ones), all measured in one run:
//
// - the cost of the project scope: a statement read through the views of the
//   project's rows, as the report account reads it (the text rewritten to the
//   views, on a connection whose scope row names the project), against the
//   same statement with the project's condition written into it, read
//   straight from the tables on the same server, the same rows either way;
//   median times at 1, 1,000 and 10,000 rows and their ratio, and beside them
//   the runner as it was before (the plan check's EXPLAIN, then the statement
//   on the tables);
// - for a 1-row statement, the time of each statement that the runner sends,
//   scoped and unscoped, and scoped on a connection last used for another
//   project (whose scope row is written first);
// - two projects' 1-row statements in turn, on a pool of two connections
//   (each takes the one that reads its project) against a pool of one (each
//   writes its scope row first), and against the unscoped statement;
// - the memory that a statement holds while its answer is written, beyond the
//   answer's own text, at 1,000 and 10,000 rows: rows written into the answer
//   as they are read (the way the server answers) against the same rows
//   collected first and written after. The heap is counted by this program's
//   own operator new; the answer's text is given room for its whole size
//   beforehand, so that what is counted beside it is the window the writing
//   holds. The streamed window must not grow with the rows.
//
//   bench_report_rows [issues (default 10000)] [runs (default 30)]
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (bench/run starts one), an account that may create
// accounts. The benchmark creates and drops a database and a report account of
// its own.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "heap_count.hpp"
#include "orm/json.hpp"
#include "orm/json_writer.hpp"
#include "service/report/data_source.hpp"
#include "service/report/data_source_account.hpp"
#include "service_world.hpp"
#include "utils/sqlcheck/scoped_sql.hpp"

namespace orm = morvane::orm;
namespace service = morvane::service;
namespace bench = morvane::bench;
namespace utils = morvane::utils;

namespace {

// The cells of a row into the answer, as the server writes them.
orm::Error WriteRow(orm::json::Writer& w, orm::Row row) {
  w.BeginObject();
  for (const orm::Cell& c : row) {
    w.Key(c.name);
    switch (c.kind) {
      case orm::Cell::Kind::kNull: w.Null(); break;
      case orm::Cell::Kind::kInt: w.Int(c.i); break;
      case orm::Cell::Kind::kUInt: w.Uint(c.u); break;
      case orm::Cell::Kind::kDouble: w.Double(c.d); break;
      case orm::Cell::Kind::kText: w.String(c.text); break;
      case orm::Cell::Kind::kTime: w.String(c.time.Rfc3339()); break;
    }
  }
  w.EndObject();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  orm::Options o;
  bench::IssueWorld world;
  auto admin = bench::OpenServiceWorld("mvb_report_rows_", size, o, world);
  if (!admin) return 1;

  // The report account and its views, as the install command makes them.
  service::ReportAccount account{"mvb_report_" + std::to_string(getpid()), "bench-" + std::to_string(getpid()), ""};
  if (orm::Error e = service::SetUpReportAccount(o, account)) {
    std::fprintf(stderr, "report account: %s\n", e.message().c_str());
    return 1;
  }
  orm::Options ro = o;
  ro.user = account.user;
  ro.password = account.password;
  ro.max_open = 8;
  auto report = bench::OpenDatabase(ro);
  if (!report) return 1;
  struct DropAccount {
    orm::Db& admin;
    std::string user;
    ~DropAccount() { (void)admin.Exec("DROP USER IF EXISTS '" + user + "'@'%', '" + user + "'@'127.0.0.1', '" + user + "'@'localhost'"); }
  } drop{*admin, account.user};

  // The statistics that a running server keeps of its tables (InnoDB
  // recomputes them in the background once a tenth of a table has changed),
  // rather than those of tables filled a moment ago.
  for (const char* table : {"issue", "project", "project_user_role"}) (void)morvane::GlobalDB->Exec(std::string("ANALYZE TABLE ") + table);

  service::ReportLimits limits;
  limits.max_rows = static_cast<std::int64_t>(size);
  const std::string columns = "SELECT id, summary, status_key, priority_key, created_at FROM issue";
  const std::string sql = columns + " ORDER BY id LIMIT :n";
  const std::string filtered = columns + " WHERE project_id = " + std::to_string(world.project) + " ORDER BY id LIMIT :n";
  const service::ReportScope scope{world.project, morvane::GlobalDB.get(), o.database};

  // One statement both ways, with the same rows written into an answer.
  auto scoped_in = [&](orm::Db& pool, const service::ReportScope& in, std::int64_t rows, std::string& out,
                       std::int64_t& read) {
    utils::SqlParams params{{"n", rows}};
    const auto parse = utils::sqlcheck::ParseSelect(sql);
    const utils::ScopedStatement s = utils::ScopeStatement(sql, parse, o.database);
    const utils::SqlPlaceholders bound = utils::PlaceholdersFor(s.text, params);
    orm::json::Writer w(out);
    w.BeginArray();
    orm::Error e = service::RunReportStatement(pool, bound.text, {rows}, limits, [&](orm::Row row) {
      ++read;
      return WriteRow(w, row);
    }, &in);
    w.EndArray();
    if (e) std::fprintf(stderr, "scoped: %s\n", e.message().c_str());
  };
  auto scoped = [&](std::int64_t rows, std::string& out, std::int64_t& read) {
    scoped_in(*report, scope, rows, out, read);
  };
  auto unscoped = [&](std::int64_t rows, std::string& out, std::int64_t& read) {
    utils::SqlParams params{{"n", rows}};
    const auto parse = utils::sqlcheck::ParseSelect(filtered);
    const utils::SqlPlaceholders bound = utils::PlaceholdersFor(filtered, params);
    orm::json::Writer w(out);
    w.BeginArray();
    orm::Error e = service::RunReportStatement(*morvane::GlobalDB, bound.text, {rows}, limits, [&](orm::Row row) {
      ++read;
      return WriteRow(w, row);
    });
    w.EndArray();
    if (e || !parse.error.empty()) std::fprintf(stderr, "unscoped: %s%s\n", e.message().c_str(), parse.error.c_str());
  };

  // The runner as it was before statements were scoped: the plan check's
  // EXPLAIN in a transaction of its own, then the statement on the tables.
  auto before = [&](std::int64_t rows, std::string& out, std::int64_t& read) {
    utils::SqlParams params{{"n", rows}};
    if (!service::ValidSqlByExplain(*morvane::GlobalDB, filtered, params, limits).first) std::fprintf(stderr, "plan check\n");
    unscoped(rows, out, read);
  };

  std::printf("rows     scoped ms   unscoped ms   scoped / unscoped   before ms   scoped / before\n");
  for (std::int64_t rows : {std::int64_t{1}, static_cast<std::int64_t>(size / 10), static_cast<std::int64_t>(size)}) {
    std::string a, b;
    std::int64_t read_a = 0, read_b = 0;
    scoped(rows, a, read_a);
    unscoped(rows, b, read_b);
    if (a != b) std::fprintf(stderr, "the answers differ at %lld rows (%lld and %lld rows)\n",
                             static_cast<long long>(rows), static_cast<long long>(read_a), static_cast<long long>(read_b));
    // Two ways at a time, alternating, so that both see the same state of the
    // machine, and each connection waits as long between its statements as
    // the other (a third way in between would leave one of them idle for
    // longer): the scoped statement against the unscoped one, then against
    // the runner as it was before.
    std::vector<double> times[4];  // scoped, unscoped; before, scoped
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < runs; ++r) {
        for (int way = 2 * pass; way < 2 * pass + 2; ++way) {
          std::string out;
          std::int64_t read = 0;
          const auto t0 = std::chrono::steady_clock::now();
          if (way == 0 || way == 3) scoped(rows, out, read);
          else if (way == 1) unscoped(rows, out, read);
          else before(rows, out, read);
          times[way].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
      }
    }
    double ms[4];
    for (int way = 0; way < 4; ++way) {
      std::sort(times[way].begin(), times[way].end());
      ms[way] = times[way][times[way].size() / 2];
    }
    std::printf("%-8lld %-11.3f %-13.3f %-19.3f %-11.3f %.3f\n", static_cast<long long>(read_a), ms[0], ms[1],
                ms[0] / ms[1], ms[2], ms[3] / ms[2]);
  }

  // Where the time of a 1-row statement goes: each statement that the runner
  // sends, as the mapper's trace hook times it (from the call to its last
  // row), median over the runs, and what is left outside them (the checks and
  // rewriting of the text, the pool, the answer). Besides the two ways above, a
  // scoped statement on a connection whose last statement was of another
  // project (untimed, just before), which writes the connection's scope row.
  {
    const service::ReportScope other{world.others.empty() ? world.project + 1 : world.others.front(),
                                     morvane::GlobalDB.get(), o.database};
    std::map<std::string, std::vector<double>> spent[4];  // scoped, unscoped; after another, unscoped
    int way = 0;
    auto hook = [&](const orm::TraceEvent& e) {
      if (way < 0) return;
      std::string text(e.sql.substr(0, 40));
      spent[way][text].push_back(std::chrono::duration<double, std::micro>(e.elapsed).count());
    };
    report->SetTrace(hook);
    morvane::GlobalDB->SetTrace(hook);
    std::vector<double> total[4];
    const int n = runs * 4;
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < n; ++r) {
        for (int w = 2 * pass; w < 2 * pass + 2; ++w) {
          std::string out;
          std::int64_t read = 0;
          if (w == 2) {
            way = -1;
            (void)service::RunReportStatement(*report, "SELECT 1 AS one", {}, limits,
                                              [](orm::Row) -> orm::Error { return {}; }, &other);
          }
          way = w;
          const auto t0 = std::chrono::steady_clock::now();
          if (w % 2 == 1) unscoped(1, out, read);
          else scoped(1, out, read);
          total[w].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
      }
    }
    report->SetTrace(nullptr);
    morvane::GlobalDB->SetTrace(nullptr);
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("\n1-row statement, median us of each statement sent (sent per statement)\n");
    const char* names[3] = {"scoped", "unscoped", "scoped, after a statement of another project"};
    for (int w = 0; w < 3; ++w) {
      double sum = 0;
      std::printf("%s: whole %.1f us\n", names[w], median(total[w]));
      for (const auto& [text, times] : spent[w]) {
        const double m = median(times);
        sum += m * static_cast<double>(times.size()) / n;
        std::printf("  %-42s %8.1f  (%.2f)\n", text.c_str(), m, static_cast<double>(times.size()) / n);
      }
      std::printf("  %-42s %8.1f\n", "outside the statements", median(total[w]) - sum);
    }
    std::printf("whole, scoped / unscoped: %.3f; after another project / unscoped (alternating with it): %.3f\n",
                median(total[0]) / median(total[1]), median(total[2]) / median(total[3]));
  }

  // Two projects' 1-row statements in turn, median us per statement over
  // pairs: on a pool of two idle connections, where each project's statement
  // takes the connection that reads its project already, against a pool that
  // keeps one (every statement writes its connection's scope row first, as
  // with any pool that hands out the connection given back last), and both
  // against the unscoped statement. Two ways at a time, alternating, as above.
  {
    const service::ReportScope other{world.others.empty() ? world.project + 1 : world.others.front(),
                                     morvane::GlobalDB.get(), o.database};
    orm::Options ro1 = ro;
    ro1.max_idle = 1;
    auto single = bench::OpenDatabase(ro1);
    if (!single) return 1;
    // The second connection of the pool, opened while the first one reads.
    {
      std::string out;
      std::int64_t read = 0;
      (void)service::RunReportStatement(*report, "SELECT 1 AS one", {}, limits, [&](orm::Row) -> orm::Error {
        scoped_in(*report, other, 1, out, read);
        return {};
      }, &scope);
    }
    int writes = 0;
    bool counting = false;
    morvane::GlobalDB->SetTrace([&](const orm::TraceEvent& e) {
      if (counting && e.sql.rfind("REPLACE INTO", 0) == 0) ++writes;
    });
    std::vector<double> times[4];  // two connections, unscoped; one connection, two connections
    int written[4] = {0, 0, 0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < runs * 4; ++r) {
        for (int way = 2 * pass; way < 2 * pass + 2; ++way) {
          std::string out;
          std::int64_t read = 0;
          writes = 0;
          counting = true;
          const auto t0 = std::chrono::steady_clock::now();
          if (way == 1) {
            unscoped(1, out, read);
            unscoped(1, out, read);
          } else {
            orm::Db& pool = way == 2 ? *single : *report;
            scoped_in(pool, scope, 1, out, read);
            scoped_in(pool, other, 1, out, read);
          }
          times[way].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 2);
          counting = false;
          written[way] += writes;
        }
      }
    }
    morvane::GlobalDB->SetTrace(nullptr);
    double us[4];
    for (int way = 0; way < 4; ++way) {
      std::sort(times[way].begin(), times[way].end());
      us[way] = times[way][times[way].size() / 2];
    }
    const double statements = 2.0 * runs * 4;
    std::printf("\ntwo projects in turn, 1 row, median us per statement (scope rows written per statement)\n");
    std::printf("  two idle connections: %.1f (%.2f)   one idle connection: %.1f (%.2f)   unscoped: %.1f\n",
                (us[0] + us[3]) / 2, (written[0] + written[3]) / (2 * statements), us[2], written[2] / statements,
                us[1]);
    std::printf("two connections / unscoped: %.3f; one connection / two connections: %.3f\n", us[0] / us[1],
                us[2] / us[3]);
  }

  struct Measure {
    std::int64_t answer = 0;     // bytes of the answer's text
    std::int64_t streamed = 0;   // heap beside the answer while rows are written as read
    std::int64_t collected = 0;  // heap beside the answer when rows are collected first
  };
  auto measure = [&](std::int64_t rows) {
    Measure m;
    morvane::utils::SqlParams params{{"n", rows}};
    std::string probe;
    {
      orm::json::Writer w(probe);
      service::WriteQuerySql(w, report.get(), world.project, sql, params, limits);
    }
    m.answer = static_cast<std::int64_t>(probe.size());
    std::string room;
    room.reserve(probe.size() + 4096);
    m.streamed = bench::PeakDuring([&] {
      orm::json::Writer w(room);
      service::WriteQuerySql(w, report.get(), world.project, sql, params, limits);
    });
    std::string room2;
    room2.reserve(probe.size() + 4096);
    m.collected = bench::PeakDuring([&] {
      service::QuerySqlResult r = service::QuerySql(report.get(), world.project, sql, params, limits);
      orm::json::Writer w(room2);
      orm::json::Write(w, service::ToResponse(std::move(r)));
    });
    if (room.size() != probe.size()) std::fprintf(stderr, "the answers differ in size\n");
    return m;
  };

  const std::int64_t small = static_cast<std::int64_t>(size / 10), large = static_cast<std::int64_t>(size);
  const Measure a = measure(small), b = measure(large);
  std::printf("\nrows     answer bytes   streamed window   collected window\n");
  std::printf("%-8lld %-14lld %-17lld %lld\n", static_cast<long long>(small), static_cast<long long>(a.answer),
              static_cast<long long>(a.streamed), static_cast<long long>(a.collected));
  std::printf("%-8lld %-14lld %-17lld %lld\n", static_cast<long long>(large), static_cast<long long>(b.answer),
              static_cast<long long>(b.streamed), static_cast<long long>(b.collected));
  std::printf("streamed window, %lld rows / %lld rows: %.2f\n", static_cast<long long>(large),
              static_cast<long long>(small), static_cast<double>(b.streamed) / static_cast<double>(a.streamed));
  std::printf("collected window, %lld rows / %lld rows: %.2f\n", static_cast<long long>(large),
              static_cast<long long>(small), static_cast<double>(b.collected) / static_cast<double>(a.collected));
  std::printf("streamed window / answer at %lld rows: %.4f\n", static_cast<long long>(large),
              static_cast<double>(b.streamed) / static_cast<double>(b.answer));
  std::printf("collected window / streamed window at %lld rows: %.1f\n", static_cast<long long>(large),
              static_cast<double>(b.collected) / static_cast<double>(b.streamed));
  return 0;
}
