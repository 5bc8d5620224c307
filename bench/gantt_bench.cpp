// The Gantt chart of a project of 10,000 issues in trees (20 sprints, each
// issue of a sprint under a root of ten, two levels deep): the time to
// assemble the chart against the plain query that reads the same rows, and
// against that query followed by the presenter formatting each row, printed
// as ratios measured in one run.
//
//   bench_gantt [issues]      (default 10000)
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

#include "global/config.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "orm/db.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/planning/gantt_order.hpp"
#include "service/issue/issue_presenter.hpp"
#include "service/shared/project_cache.hpp"
#include "service_world.hpp"

namespace orm = morvane::orm;
namespace model = morvane::model;
namespace service = morvane::service;
namespace bench = morvane::bench;

namespace {

void Check(const orm::Error& e, const char* what) {
  if (!e) return;
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  orm::Options o;
  bench::IssueWorld world;
  auto admin = bench::OpenServiceWorld("mvb_gantt_", size, o, world);
  if (!admin) return 1;
  // Trees: in each run of ten issues the first is a root, the next four its
  // subtasks and the last five subtasks of those; planned starts a few days
  // before the due dates.
  Check(morvane::GlobalDB->Exec("UPDATE `issue` SET `master_id` = CASE WHEN `id` % 10 = 1 THEN 0 "
                                "WHEN `id` % 10 BETWEEN 2 AND 5 THEN `id` - (`id` % 10) + 1 ELSE `id` - 4 END, "
                                "`plan_start_date_time` = `plan_due_date_time` - INTERVAL (`id` % 9) DAY "
                                "WHERE `project_id` = ?",
                                {world.project}),
        "trees");
  service::LoadAllDictData();
  service::InitProjectDictData();

  service::Caller caller;
  caller.user_id = world.users[0];
  caller.project_id = world.project;
  model::GanttQuery query;
  query.ProjectID = world.project;
  query.GroupBy = "sprint";
  query.Range = "project";

  std::size_t rows = 0, read = 0;
  const double chart = bench::MedianMs(7, [&](int) {
    std::vector<morvane::response::GanttTask> out;
    auto logic = service::GetGanttLogic(caller);
    if (auto e = logic.GetIssuesByProject(query, out)) {
      std::fprintf(stderr, "chart: %s\n", e.message().c_str());
      std::exit(1);
    }
    rows = out.size();
  });
  auto plain_read = [&](std::vector<model::Issue>& issues) {
    Check(orm::From<model::Issue>(*morvane::GlobalDB)
              .Where("project_id = ?", world.project)
              .Order("plan_start_date_time asc")
              .Order("id asc")
              .Find(issues),
          "read");
  };
  const double plain = bench::MedianMs(7, [&](int) {
    std::vector<model::Issue> issues;
    plain_read(issues);
    read = issues.size();
  });
  const double formatted = bench::MedianMs(7, [&](int) {
    std::vector<model::Issue> issues;
    plain_read(issues);
    service::IssueFormat format = service::GetIssueFormat(caller);
    format.ReadAhead(issues);
    for (const auto& i : issues) format.Format(i);
  });

  std::printf("%zu issues read, %zu chart rows: chart %.2f ms, plain read %.2f ms, read and format %.2f ms\n", read,
              rows, chart, plain, formatted);
  std::printf("ratio chart/plain read %.2f, chart/(read and format) %.2f\n", chart / plain, chart / formatted);

  morvane::GlobalDB.reset();
  admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return 0;
}
