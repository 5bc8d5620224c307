#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "global/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  morvane::RunFirstStage(args);
  return morvane::cli::RunCommandLine(args, std::cout, std::cerr);
}
