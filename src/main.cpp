#include <iostream>
#include <string_view>

#include "global/version.hpp"

int main(int argc, char** argv) {
  // The first argument that is neither an option nor the value of "-c" names the
  // command; "start" is the command when none is given.
  std::string_view command = "start";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-c") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg.front() == '-') continue;
    command = arg;
    break;
  }
  if (command == "version") {
    std::cout << morvane::kVersion << '\n';
    return 0;
  }
  std::cerr << "\033[31mThe command \"" << command << "\" is not available yet\033[0m\n";
  return 1;
}
