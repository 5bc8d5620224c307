// The issue table view as a project grows: the first page, a deep page, the
// count and the presenter for 25 rows, with a keyword, a category of labels
// and a condition tree, at two sizes of one database (filled by the
// generator of issue_gen.hpp), printed with the ratio large/small; and the
// 50th page of the whole project by id, by weight and by summary (a column
// without an index of the project's order).
//
//   bench_issue_read [small] [large]      (default 10000 1000000)
//
// BENCH_KEEP=1 leaves the database behind for a look at its plans.
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (as scripts/test exports them). The benchmark creates and
// drops a database of its own. Times are medians of several runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_db.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "issue_gen.hpp"
#include "orm/db.hpp"
#include "orm/json.hpp"
#include "orm/migrate.hpp"
#include "records/all.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/issue/issue_table.hpp"
#include "service/shared/project_cache.hpp"
#include "service/shared/setting.hpp"

namespace orm = morvane::orm;
namespace model = morvane::model;
namespace service = morvane::service;
namespace bench = morvane::bench;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds of `fn`, the median of `runs` runs after one warm-up.
double TimeMs(int runs, const std::function<void()>& fn) {
  fn();
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return Median(ms);
}

struct Figures {
  std::uint64_t issues = 0;
  std::int64_t matching = 0;
  std::uint64_t deep_page = 0;
  double first = 0, deep = 0, count = 0, fetch_first = 0, presenter = 0;
  double by_id = 0, by_weight = 0, by_summary = 0;  // page 50 of the whole project
};

// Statement times of the last view, by kind (the trace hook of the handle).
struct StatementTimes {
  double count_ms = 0;
  double select_ms = 0;
};
StatementTimes g_times;

service::IssueQuery ViewQuery(const bench::IssueWorld& w, std::uint64_t page) {
  service::IssueCaller caller;
  caller.user_id = w.users[0];
  caller.project_id = w.project;
  service::IssueQuery q = service::GetIssueQuery(caller);
  q.QueryObj.KeyWord = "alpha";
  q.QueryObj.CategoryID = w.category;
  std::vector<model::IssueCondition> tree;
  orm::json::Decode(R"([{"logic":"and","name":"status_key","operator":"in","value":"todo,doing","group":[]},
                        {"logic":"and","name":"priority_key","operator":"=","value":"normal","group":[]}])",
                    tree);
  q.QueryObj.FiltersJson = tree;
  q.QueryObj.Page = page;
  q.QueryObj.PageSize = 20;  // the served size nearest to 25
  return q;
}

Figures Measure(const bench::IssueWorld& w) {
  Figures f;
  f.issues = w.filled;
  morvane::response::TableViewIssues out;
  auto view = [&](std::uint64_t page) {
    g_times = {};
    if (auto e = ViewQuery(w, page).GetsByTableViewFilter(out)) {
      std::fprintf(stderr, "view failed: %s\n", e.message().c_str());
      std::exit(1);
    }
  };
  view(1);
  f.matching = out.Total;
  f.deep_page = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(out.Total / 20 / 2));
  std::vector<double> counts, fetches;
  f.first = TimeMs(5, [&] {
    view(1);
    counts.push_back(g_times.count_ms);
    fetches.push_back(g_times.select_ms);
  });
  f.count = Median(counts);
  f.fetch_first = Median(fetches);
  f.deep = TimeMs(3, [&] { view(f.deep_page); });

  // Page 50 of the whole project in a given order (the count is then held).
  auto sorted = [&](const char* column, const char* direction) {
    service::IssueCaller caller;
    caller.user_id = w.users[0];
    caller.project_id = w.project;
    service::IssueQuery q = service::GetIssueQuery(caller);
    q.QueryObj.OrderBy = column;
    q.QueryObj.Sort = direction;
    q.QueryObj.Page = 50;
    q.QueryObj.PageSize = 20;
    return TimeMs(5, [&] {
      if (auto e = q.GetsByTableViewFilter(out)) {
        std::fprintf(stderr, "sorted view failed: %s\n", e.message().c_str());
        std::exit(1);
      }
    });
  };
  f.by_id = sorted("id", "desc");
  f.by_weight = sorted("weight", "asc");
  f.by_summary = sorted("summary", "asc");

  // The presenter alone: a context for 25 rows and their formatting.
  std::vector<model::Issue> rows;
  orm::From<model::Issue>(*morvane::GlobalDB).Where("project_id = ?", w.project).Order("id desc").Limit(25).Find(rows);
  f.presenter = TimeMs(9, [&] {
    service::IssueCaller caller;
    caller.user_id = w.users[0];
    caller.project_id = w.project;
    const service::IssueFormat format = service::GetIssueFormatByResults(caller, rows);
    for (const auto& r : rows) format.Format(r);
  });
  return f;
}

// The plan of the first page's fetch, as the server explains it.
void Explain(const bench::IssueWorld& w) {
  const std::string labels = "[" + std::to_string(w.labels[1]) + "," + std::to_string(w.labels[2]) + "]";
  morvane::GlobalDB->Query(
      "EXPLAIN SELECT `id` FROM `issue` WHERE `project_id` = ? AND (locate(?, `summary`) > 0 OR locate(?, `no`) > 0)"
      " AND JSON_OVERLAPS(`label_id_arr`, ?) AND `status_key` IN (?, ?) AND `priority_key` = ?"
      " ORDER BY `id` DESC LIMIT 21",
      {w.project, "alpha", "alpha", labels, "todo", "doing", "normal"}, [](orm::Row row) {
        std::string line = "  plan:";
        for (const auto& cell : row) line += " " + std::string(cell.name) + "=" + (cell.IsNull() ? "NULL" : cell.Text());
        std::fprintf(stderr, "%s\n", line.c_str());
        return orm::Error{};
      });
}

void Print(const Figures& f) {
  std::printf("%9llu issues (%lld match, deep page %llu): first page %8.2f ms (count %8.2f, fetch %6.2f), "
              "deep page %8.2f ms, presenter 25 rows %6.2f ms\n",
              static_cast<unsigned long long>(f.issues), static_cast<long long>(f.matching),
              static_cast<unsigned long long>(f.deep_page), f.first, f.count, f.fetch_first, f.deep, f.presenter);
  std::printf("%9llu issues, page 50 of the project: by id %8.2f ms, by weight %8.2f ms, by summary %8.2f ms\n",
              static_cast<unsigned long long>(f.issues), f.by_id, f.by_weight, f.by_summary);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t small = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::uint64_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  if (small == 0 || large < small) {
    std::fprintf(stderr, "usage: %s [small] [large]\n", argv[0]);
    return 2;
  }
  orm::Options o;
  auto admin = bench::OpenBenchDatabase("mvb_issue_", o);
  if (!admin) return 1;
  morvane::GlobalDB = bench::OpenDatabase(o);
  if (!morvane::GlobalDB) return 1;
  orm::Error err;
  auto tables = model::AllTables();
  if ((err = orm::Migrate(*morvane::GlobalDB, std::vector<const orm::RecordMeta*>(tables.begin(), tables.end())))) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  morvane::AppLog cfg;
  cfg.Level = "error";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(cfg, std::string());
  service::SetSettings({{"datetime_format", "YmdHis"}});
  orm::ServerVersion version;
  if (!orm::GetServerVersion(*morvane::GlobalDB, version)) morvane::GlobalConfig.Mysql.Version = version.AsDecimal();
  morvane::GlobalDB->SetTrace([](const orm::TraceEvent& e) {
    const double ms = std::chrono::duration<double, std::milli>(e.elapsed).count();
    if (e.sql.find("COUNT(") != std::string_view::npos) g_times.count_ms += ms;
    else if (e.sql.find("FROM `issue`") != std::string_view::npos) g_times.select_ms += ms;
  });

  bench::IssueWorld world;
  if ((err = bench::SeedIssueWorld(*morvane::GlobalDB, world))) {
    std::fprintf(stderr, "seed: %s\n", err.message().c_str());
    return 1;
  }
  service::LoadAllDictData();
  service::InitProjectDictData();

  std::vector<Figures> figures;
  for (std::uint64_t size : {small, large}) {
    const auto t0 = Clock::now();
    if ((err = bench::FillIssues(*morvane::GlobalDB, world, size))) {
      std::fprintf(stderr, "fill: %s\n", err.message().c_str());
      return 1;
    }
    morvane::GlobalDB->Query("ANALYZE TABLE `issue`", {}, [](orm::Row) { return orm::Error{}; });
    std::fprintf(stderr, "filled %llu issues in %.1f s\n", static_cast<unsigned long long>(size),
                 std::chrono::duration<double>(Clock::now() - t0).count());
    Explain(world);
    figures.push_back(Measure(world));
    Print(figures.back());
  }
  const Figures& a = figures[0];
  const Figures& b = figures[1];
  std::printf("ratio %llu/%llu: first page %.2f, deep page %.2f, count %.2f, first-page fetch %.2f, presenter %.2f\n",
              static_cast<unsigned long long>(b.issues), static_cast<unsigned long long>(a.issues), b.first / a.first,
              b.deep / a.deep, b.count / a.count, b.fetch_first / a.fetch_first, b.presenter / a.presenter);

  morvane::GlobalDB.reset();
  // BENCH_KEEP leaves the filled database for a look at its plans.
  if (std::getenv("BENCH_KEEP")) std::fprintf(stderr, "kept database %s\n", o.database.c_str());
  else admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return 0;
}
