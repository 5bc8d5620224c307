// The installer program. It sets up the database, the cache and the server as
// services; until that is built it says so and fails, so that nothing that runs
// it takes the machine for set up.
#include <iostream>

int main() {
  std::cout << "The program \"install\" is not available yet" << std::endl;
  return 1;
}
