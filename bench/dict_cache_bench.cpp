// Snapshot reads of the process-wide dictionary cache from 8 threads, first
// with the cache at rest and then while another thread reloads the users and
// the issue statuses without pause; printed as reads per second and their
// ratio (reads during reloads over reads at rest).
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (as scripts/test exports them). The benchmark creates and
// drops a database of its own.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "bench_db.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "records/dict.hpp"
#include "records/user.hpp"
#include "service/shared/dict_cache.hpp"

namespace orm = morvane::orm;
namespace model = morvane::model;
namespace service = morvane::service;

namespace {

// Reads per second from `threads` readers over `seconds`, each read a snapshot
// and one user lookup and one status lookup.
double ReadsPerSecond(int threads, double seconds, std::uint64_t users) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      long n = 0;
      std::uint64_t id = 1 + static_cast<std::uint64_t>(t);
      while (!stop.load(std::memory_order_relaxed)) {
        auto set = service::GetDictSet();
        const auto& map = set->Get<&morvane::response::DictMap::Users>().map;
        if (map.find(id) == map.end() && !map.empty()) std::abort();
        const auto& statuses = set->Get<&morvane::response::DictMap::IssueStatuses>().map;
        if (statuses.find("todo") == statuses.end() && !statuses.empty()) std::abort();
        id = id % users + 1;
        ++n;
      }
      reads += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  return static_cast<double>(reads.load()) / seconds;
}

}  // namespace

int main() {
  orm::Options o;
  auto admin = morvane::bench::OpenBenchDatabase("mvb_dict_", o);
  if (!admin) return 1;
  orm::Error err;
  morvane::GlobalDB = orm::Db::Open(o, err);
  const orm::RecordMeta* tables[] = {&model::User::Meta(), &model::DictIssueStatus::Meta()};
  if (!morvane::GlobalDB || (err = orm::Migrate(*morvane::GlobalDB, tables))) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  morvane::AppLog cfg;
  cfg.Level = "error";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(cfg, std::string());

  const std::uint64_t kUsers = 500;
  for (std::uint64_t i = 1; i <= kUsers; ++i) {
    model::User u;
    u.Username = "user" + std::to_string(i);
    u.Openid = "openid" + std::to_string(i);
    u.Email = u.Username + "@example.test";
    morvane::GlobalDB->Insert(u);
  }
  for (const char* key : {"todo", "doing", "done"}) {
    model::DictIssueStatus s;
    s.Key = key;
    morvane::GlobalDB->Insert(s);
  }
  service::LoadAllDictData();

  const double at_rest = ReadsPerSecond(8, 1.0, kUsers);
  std::atomic<bool> stop{false};
  std::atomic<long> reloads{0};
  std::thread loader([&] {
    while (!stop) {
      service::LoadDictUsers();
      service::LoadDictIssueStatuses();
      ++reloads;
    }
  });
  const double reloading = ReadsPerSecond(8, 1.0, kUsers);
  stop = true;
  loader.join();

  std::printf("snapshot reads from 8 threads: %.0f/s at rest, %.0f/s during %ld reloads of %llu users\n", at_rest,
              reloading, reloads.load(), static_cast<unsigned long long>(kUsers));
  std::printf("ratio during reloads / at rest: %.2f\n", reloading / at_rest);

  morvane::GlobalDB.reset();
  admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return 0;
}
