#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/service_command.hpp"
#include "global/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  morvane::RunFirstStage(args);
  // A process that a service manager started runs as the service and ends there.
  morvane::cli::RunService();
  return morvane::cli::RunCommandLine(args, std::cout, std::cerr);
}
