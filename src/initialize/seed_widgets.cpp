// Seeding step 11: the catalogue of dashboard widgets. A widget that exists
// already takes the seed values back (method, description and parameter stay).

#include <cstdint>
#include <string>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/system.hpp"

namespace morvane::initialize {
namespace {

struct WidgetRow {
  std::uint64_t order_weight;
  const char* key;
  const char* pic;
  const char* name_key;
};

const WidgetRow kWidgets[] = {
    {1, "joined_projects", "assets/widgets/joined_projects.png", "Widget.JoinedProjects"},
    {2, "team_members", "assets/widgets/team.png", "Widget.TeamMembers"},
    {3, "assigned_issue", "assets/widgets/assigned_issues.png", "Widget.AssignedIssues"},
    {4, "my_goal", "assets/widgets/my_goal.png", "Widget.MyGoal"},
};

}  // namespace

StepOutcome _mysql::initDataMainWidget(const std::string& lang) {
  StepOutcome outcome;
  for (const WidgetRow& w : kWidgets) {
    model::MainWidget row;
    row.Name = Tr(w.name_key, lang);
    row.Key = w.key;
    row.Module = "basic";
    row.Pic = w.pic;
    row.Type = "list";
    row.Status = 1;
    row.IsDefault = 1;
    row.RequiredParam = 2;
    row.OrderWeight = w.order_weight;

    model::MainWidget existing;
    orm::Error e = orm::From<model::MainWidget>(*db).Where("`key` = ?", row.Key).FindOne(existing);
    if (!e && existing.ID == 0) {
      e = db->Insert(row);
    } else if (!e) {
      // Update writes the non-empty, non-zero columns and renews updated_at.
      row.ID = existing.ID;
      e = db->Update(row);
    }
    if (e) {
      outcome.Fail(e.message());
      LogError(log, "InitDbData widgets failed", e.message());
    }
  }
  LogInfo(log, "InitDbData widgets success");
  return outcome;
}

}  // namespace morvane::initialize
