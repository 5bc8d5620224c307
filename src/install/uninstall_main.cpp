// The uninstaller program. It stops and removes the services; until that is
// built it says so and fails, so that nothing that runs it takes them for removed.
#include <iostream>

int main() {
  std::cout << "The program \"uninstall\" is not available yet" << std::endl;
  return 1;
}
