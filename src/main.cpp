#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/service_command.hpp"
#include "global/startup.hpp"
#include "mcp/server.hpp"
#include "platform/service_control.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // "mcp" answers on standard output: from the first line on, everything else
  // the process writes there (start-up lines, the log's console copy) goes to
  // standard error.
  if (args.size() > 1 &&
      morvane::cli::LookupCommand(std::vector<std::string>(args.begin() + 1, args.end())).command == "mcp") {
    morvane::mcp::ReserveStandardOutput();
  }
  // A process that serves (the start and restart commands, or a service, as
  // at a machine's start, when the database may not answer yet) waits for
  // the database; other commands fail at once.
  const std::string command =
      morvane::cli::LookupCommand(morvane::cli::RegisterDefaultCmd(std::vector<std::string>(args.begin() + 1, args.end())))
          .command;
  const bool serving =
      command == "start" || command == "restart" || morvane::platform::DetectServiceMode().is_service;
  morvane::RunFirstStage(args, serving);
  // A process that a service manager started runs as the service and ends there.
  morvane::cli::RunService();
  return morvane::cli::RunCommandLine(args, std::cout, std::cerr);
}
