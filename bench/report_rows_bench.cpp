// The memory that a data-source statement holds while its answer is written,
// beyond the answer's own text, at 1,000 and 10,000 rows of a generated
// project: rows written into the answer as they are read (the way the server
// answers) against the same rows collected first and written after. The
// heap is counted by this program's own operator new; the answer's text is
// given room for its whole size beforehand, so that what is counted beside it
// is the window the writing holds. Ratios are printed, all measured in one
// run: the streamed window must not grow with the rows.
//
//   bench_report_rows [issues (default 10000)]
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (bench/run starts one). The benchmark creates and drops a
// database of its own; the statements run on its own account.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "heap_count.hpp"
#include "orm/json.hpp"
#include "orm/json_writer.hpp"
#include "service/report/data_source.hpp"
#include "service_world.hpp"

namespace orm = morvane::orm;
namespace service = morvane::service;
namespace bench = morvane::bench;

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  orm::Options o;
  bench::IssueWorld world;
  auto admin = bench::OpenServiceWorld("mvb_report_rows_", size, o, world);
  if (!admin) return 1;
  service::ReportLimits limits;
  limits.max_rows = static_cast<std::int64_t>(size);
  const std::string sql = "SELECT id, summary, status_key, priority_key, created_at FROM issue ORDER BY id LIMIT :n";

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
      service::WriteQuerySql(w, morvane::GlobalDB.get(), sql, params, limits);
    }
    m.answer = static_cast<std::int64_t>(probe.size());
    std::string room;
    room.reserve(probe.size() + 4096);
    m.streamed = bench::PeakDuring([&] {
      orm::json::Writer w(room);
      service::WriteQuerySql(w, morvane::GlobalDB.get(), sql, params, limits);
    });
    std::string room2;
    room2.reserve(probe.size() + 4096);
    m.collected = bench::PeakDuring([&] {
      service::QuerySqlResult r = service::QuerySql(morvane::GlobalDB.get(), sql, params, limits);
      orm::json::Writer w(room2);
      orm::json::Write(w, service::ToResponse(std::move(r)));
    });
    if (room.size() != probe.size()) std::fprintf(stderr, "the answers differ in size\n");
    return m;
  };

  const std::int64_t small = static_cast<std::int64_t>(size / 10), large = static_cast<std::int64_t>(size);
  const Measure a = measure(small), b = measure(large);
  std::printf("rows     answer bytes   streamed window   collected window\n");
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
