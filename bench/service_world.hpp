#pragma once

// The set-up of the benchmarks that call the services directly: a database of
// their own with every table, the process-wide handle on it, a quiet logger,
// the date setting, and a generated project of `size` issues (issue_gen.hpp).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_db.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/memory.hpp"
#include "issue_gen.hpp"
#include "orm/migrate.hpp"
#include "records/all.hpp"
#include "service/shared/setting.hpp"

namespace morvane::bench {

// The median time of `runs` calls of `fn` (given the run's number), in
// milliseconds, after one call (given -1) to warm up.
inline double MedianMs(int runs, const std::function<void(int)>& fn) {
  using Clock = std::chrono::steady_clock;
  fn(-1);
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fn(r);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The connection to the server, which drops the database `o` names at the
// end; null, with the reason printed, when a step fails.
inline std::unique_ptr<orm::Db> OpenServiceWorld(const std::string& prefix, std::uint64_t size, orm::Options& o,
                                                 IssueWorld& world) {
  // The allocator's bounds, as the server's first start-up stage sets them.
  KeepFreedMemory();
  auto admin = OpenBenchDatabase(prefix, o);
  if (!admin) return nullptr;
  GlobalDB = OpenDatabase(o);
  if (!GlobalDB) return nullptr;
  auto tables = model::AllTables();
  auto step = [](const orm::Error& e, const char* what) {
    if (e) std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
    return !e;
  };
  if (!step(orm::Migrate(*GlobalDB, std::vector<const orm::RecordMeta*>(tables.begin(), tables.end())), "migrate"))
    return nullptr;
  AppLog cfg;
  cfg.Level = "error";
  GlobalLogger = std::make_shared<AppLogger>(cfg, std::string());
  service::SetSettings({{"datetime_format", "YmdHis"}});
  if (!step(SeedIssueWorld(*GlobalDB, world), "seed") || !step(FillIssues(*GlobalDB, world, size), "fill"))
    return nullptr;
  return admin;
}

}  // namespace morvane::bench
