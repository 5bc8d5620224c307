#include "global/database.hpp"

#include <cstdlib>

#include "global/config.hpp"
#include "global/logger.hpp"

namespace morvane {

bool IsInstallMode(const std::vector<std::string>& args) {
  return args.size() > 1 && args[1].find("install") != std::string::npos;
}

void GetDB(const std::vector<std::string>& args) {
  const Mysql& m = GlobalConfig.Mysql;
  GlobalLogger->Info("mysql connection: " + m.MaskedDsn(!IsInstallMode(args)));
  GlobalLogger->Error("the database connection is not available in this build yet");
  GlobalLogger->Sync();
  std::exit(1);
}

std::optional<std::string> FirstSettingValue(const std::string&) { return std::nullopt; }

}  // namespace morvane
