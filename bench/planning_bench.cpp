// The two planning writes that a user repeats most, on a project of 1,000
// issues: moving a card into another column of a board that shows all of
// them, and dragging an issue to another place in a sprint of 1,000 issues
// (its stored order list of 1,000 ids). Each is timed against a bare point
// select of one issue on the same server, and the ratios are printed, all
// measured in one run.
//
//   bench_planning [moves (default 200)] [issues (default 1000)]
//
// Needs a MariaDB server: the address comes from MORVANE_TEST_MYSQL_HOST, _PORT,
// _USER and _PASSWORD (bench/run starts one). The benchmark creates and drops a
// database of its own. Times are medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "global/database.hpp"
#include "orm/db.hpp"
#include "service/planning/kanban.hpp"
#include "service/planning/scrum.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/shared/project_cache.hpp"
#include "service_world.hpp"

namespace orm = morvane::orm;
namespace model = morvane::model;
namespace service = morvane::service;
namespace bench = morvane::bench;

namespace {

void Check(const morvane::utils::Error& e, const char* what) {
  if (!e) return;
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::uint64_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  orm::Options o;
  bench::IssueWorld world;
  auto admin = bench::OpenServiceWorld("mvb_planning_", size, o, world);
  if (!admin) return 1;
  service::LoadAllDictData();
  service::InitProjectDictData();
  std::vector<std::uint64_t> ids;
  {
    std::vector<model::Issue> issues;
    Check(orm::From<model::Issue>(*morvane::GlobalDB).Where("project_id = ?", world.project).Order("id").Find(issues),
          "issues");
    for (const auto& i : issues) ids.push_back(i.ID);
  }
  service::Caller caller;
  caller.user_id = world.users[0];
  caller.project_id = world.project;

  // A board that shows every issue of the project, with a column per status.
  model::ProjectBoard board;
  board.ProjectID = world.project;
  board.Name = "All";
  board.RangeType = "all";
  Check(service::AddBoard(board), "board");
  service::BoardLogic boards = service::GetBoardLogic(caller);
  model::ProjectBoardColumn todo, doing;
  const std::string by_status = R"([{"logic":"and","name":"status_key","operator":"=","value":"%s","group":[]}])";
  auto filter = [&](const char* status) {
    std::string text = by_status;
    text.replace(text.find("%s"), 2, status);
    return text;
  };
  Check(boards.AddColumn(world.project, "Todo", board.ID, filter("todo"), "id", "asc", 0, "", todo), "column");
  Check(boards.AddColumn(world.project, "Doing", board.ID, filter("doing"), "id", "asc", 0, "", doing), "column");

  // One sprint holding every issue, with its order list of all of them.
  model::ProjectSprint sprint;
  sprint.ProjectID = world.project;
  sprint.Name = "Everything";
  Check(morvane::GlobalDB->Insert(sprint), "sprint");
  Check(morvane::GlobalDB->Exec("UPDATE issue SET sprint_id = ? WHERE project_id = ?", {sprint.ID, world.project}),
        "sprint issues");
  service::ScrumLogic scrum = service::GetScrumLogic(caller);
  std::mt19937_64 random(7);
  Check(scrum.UpdateSprintWeight(world.project, sprint.ID, ids[0], 0, 0), "first order");
  for (std::size_t i = 1; i < ids.size(); ++i)
    Check(scrum.UpdateSprintWeight(world.project, sprint.ID, ids[i], ids[i - 1], 0), "order");

  // A card moved back and forth between the two columns.
  const double card = bench::MedianMs(moves, [&](int r) {
    const std::uint64_t issue = ids[static_cast<std::size_t>(r + 1) % ids.size()];
    const bool to_doing = r % 2 == 0;
    const std::vector<model::ProjectBoardColumnFilterType> pairs{{"status_key", to_doing ? "doing" : "todo"}};
    Check(boards.MoveIssue(world.project, to_doing ? doing.ID : todo.ID, issue, pairs), "move");
  });
  // An issue dragged between two others of the sprint.
  const double reorder = bench::MedianMs(moves, [&](int) {
    const std::size_t at = random() % (ids.size() - 2);
    const std::uint64_t moved = ids[random() % ids.size()];
    if (moved == ids[at] || moved == ids[at + 1]) return;
    Check(scrum.UpdateSprintWeight(world.project, sprint.ID, moved, ids[at], ids[at + 1]), "reorder");
  });
  const double point = bench::MedianMs(moves, [&](int r) {
    std::vector<model::Issue> rows;
    Check(morvane::GlobalDB->Scan("SELECT * FROM `issue` WHERE `id` = ?", {ids[static_cast<std::size_t>(r + 1) % ids.size()]},
                                  rows),
          "point");
  });

  std::printf("%zu issues on the board and in the sprint, %d runs each (medians)\n", ids.size(), moves);
  std::printf("card move %.3f ms, sprint reorder %.3f ms, bare point select %.3f ms\n", card, reorder, point);
  std::printf("ratio card move/point select %.1f, sprint reorder/point select %.1f\n", card / point, reorder / point);

  morvane::GlobalDB.reset();
  admin->Exec("DROP DATABASE `" + o.database + "`", {});
  return 0;
}
