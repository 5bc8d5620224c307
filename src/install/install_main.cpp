// The installer program: sets up the database, the cache and the server as
// services from the distribution folder it runs in.
#include <csignal>
#include <iostream>

#include "install/installer.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  return morvane::install::RunInstaller(std::cin, std::cout, std::cerr);
}
