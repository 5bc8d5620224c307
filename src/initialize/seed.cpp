// The seeding of a new installation: the fourteen steps in their fixed order.

#include <functional>
#include <iostream>

#include "initialize/console_style.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"

namespace morvane::initialize {

// Runs the fourteen steps in sequence from a local table that pairs each name with a closure over
// the language and a local account list. Step 2 fills that list, and later steps take its first
// entry as creator or owner, so it must stay ahead of them. The first step whose outcome holds a
// failure ends the run and is returned; rows written by then are not rolled back here.
std::optional<SeedFailure> _mysql::InitData(const std::string& lang) {
  std::vector<model::User> accounts;
  // The administrator's account as the accounts step built it; the steps that
  // record a creator or owner take it.
  auto admin = [&]() -> const model::User& {
    // Static because the lambda returns a reference, which must stay valid after the call.
    static const model::User none;
    return accounts.empty() ? none : accounts.front();
  };
  struct Step {
    const char* name;
    std::function<StepOutcome()> run;
  };
  // admin() sits inside the closures, so the list is read when a step runs, not now, while it is
  // still empty.
  const Step steps[] = {
      {"initDataDefaultSystemSetting", [&] { return initDataDefaultSystemSetting(lang); }},
      {"initDataDefaultAdminer", [&] { return initDataDefaultAdminer(lang, accounts); }},
      {"InitAiData", [&] { return InitAiData(lang); }},
      {"initDataDefaultOrg", [&] { return initDataDefaultOrg(lang, admin()); }},
      {"initDataProjectTemplateDisplayCategories", [&] { return initDataProjectTemplateDisplayCategories(lang, admin()); }},
      {"initDataDefaultProjectTemplate", [&] { return initDataDefaultProjectTemplate(lang, admin()); }},
      {"initDataDefaultDict", [&] { return initDataDefaultDict(lang); }},
      {"initCommandDict", [&] { return initCommandDict(lang); }},
      {"initDataDefaultGlobalRolePerm", [&] { return initDataDefaultGlobalRolePerm(lang, admin()); }},
      {"initProjectPermission", [&] { return initProjectPermission(lang); }},
      {"initDataMainWidget", [&] { return initDataMainWidget(lang); }},
      {"initDataMainOss", [&] { return initDataMainOss(lang); }},
      {"initDataDefaultProject", [&] { return initDataDefaultProject(lang, admin()); }},
      {"InitDataMainNotifyScheme", [&] { return InitDataMainNotifyScheme(lang); }},
  };
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    StepOutcome outcome = step.run();
    // If the organisation step fails, the result carries step 4 and steps 5 to 14 never run.
    if (!outcome.ok()) return SeedFailure{number, step.name, outcome.first};
  }
  console() << Styled(ConsoleStyle::kInfo, "\n[Mysql] --> Successfully initialized data!\n") << std::flush;
  return std::nullopt;
}

}  // namespace morvane::initialize
