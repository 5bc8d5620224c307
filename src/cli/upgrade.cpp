#include "cli/upgrade.hpp"

namespace morvane::cli {

bool RunVersionUpgrade() { return true; }

}  // namespace morvane::cli
