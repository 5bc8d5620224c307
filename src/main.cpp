#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/service_command.hpp"
#include "global/startup.hpp"
#include "mcp/server.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // "mcp" answers on standard output: from the first line on, everything else
  // the process writes there (start-up lines, the log's console copy) goes to
  // standard error.
  if (args.size() > 1 &&
      morvane::cli::LookupCommand(std::vector<std::string>(args.begin() + 1, args.end())).command == "mcp") {
    morvane::mcp::ReserveStandardOutput();
  }
  morvane::RunFirstStage(args);
  // A process that a service manager started runs as the service and ends there.
  morvane::cli::RunService();
  return morvane::cli::RunCommandLine(args, std::cout, std::cerr);
}
