#include "cli/upgrade.hpp"

#include <iostream>

#include "global/config.hpp"
#include "global/startup.hpp"
#include "upgrade/upgrade.hpp"

namespace morvane::cli {

bool RunVersionUpgrade() {
  upgrade::UpgradeRun run;
  // The file the configuration was read from is the one whose version is rewritten.
  run.config_path = ChooseConfigPath(ProcessArguments()).path;
  run.out = &std::cout;
  run.err = &std::cerr;
  return upgrade::Upgrade(run);
}

}  // namespace morvane::cli
