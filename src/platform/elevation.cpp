/*
 * Decides whether the process has root rights and runs a program through an elevation command,
 * with the console left to it. An environment variable can settle either question beforehand.
 */
#include "platform/elevation.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace morvane::platform {

bool IsAdmin() {
  if (const char* assume = std::getenv("MORVANE_ASSUME_ADMIN"); assume != nullptr) {
    if (std::string_view(assume) == "1") return true;
    // Any other value falls through to the effective user id.
    if (std::string_view(assume) == "0") return false;
  }
  return ::geteuid() == 0;
}

RunResult RunAsAdmin(const std::string& program) {
  std::vector<std::string> argv;
  const char* elevate = std::getenv("MORVANE_ELEVATE");
  // An unset and an empty variable both mean sudo.
  std::istringstream words(elevate != nullptr && *elevate != '\0' ? elevate : "sudo");
  for (std::string word; words >> word;) argv.push_back(word);
  argv.push_back(program);
  RunOptions options;
  options.capture = false;
  options.inherit_input = true;
  // The copy tells its rights by itself.
  options.environment = {{"MORVANE_ASSUME_ADMIN", ""}};
  return RunProgram(argv, options);
}

}  // namespace morvane::platform
