#pragma once

#include <string>

namespace morvane::test {

// Addresses of the private servers that scripts/test starts, read from the
// environment it exports. A test that needs a server and finds no address fails
// with a message that says how to run it.
struct MysqlAddress {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
};

struct RedisAddress {
  std::string host;
  unsigned port = 0;
};

// Fails the current test (and returns false) when scripts/test did not export the
// addresses.
bool MysqlFromEnv(MysqlAddress& out);
bool RedisFromEnv(RedisAddress& out);

}  // namespace morvane::test
