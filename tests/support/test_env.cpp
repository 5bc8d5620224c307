/*
 * Reads server addresses from the environment and records a test failure when a required value is
 * empty or the port does not read.
 */
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane::test {
namespace {

// getenv gives null for an unset variable, which std::string must not receive; unset and empty
// look alike to the callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Sets port only on success: "3306x" stops at the x, and "-1" wraps to a huge value above 65535.
bool ParsePort(const std::string& text, unsigned& port) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || value == 0 || value > 65535) return false;
  port = static_cast<unsigned>(value);
  return true;
}

}  // namespace

bool MysqlFromEnv(MysqlAddress& out) {
  out.host = Env("MORVANE_TEST_MYSQL_HOST");
  out.user = Env("MORVANE_TEST_MYSQL_USER");
  out.password = Env("MORVANE_TEST_MYSQL_PASSWORD");
  // The password may be empty. ADD_FAILURE does not end the test, so callers must stop on false.
  if (out.host.empty() || out.user.empty() || !ParsePort(Env("MORVANE_TEST_MYSQL_PORT"), out.port)) {
    ADD_FAILURE() << "no test database server: run the tests through scripts/test";
    return false;
  }
  return true;
}

bool RedisFromEnv(RedisAddress& out) {
  out.host = Env("MORVANE_TEST_REDIS_HOST");
  if (out.host.empty() || !ParsePort(Env("MORVANE_TEST_REDIS_PORT"), out.port)) {
    ADD_FAILURE() << "no test Redis server: run the tests through scripts/test";
    return false;
  }
  return true;
}

}  // namespace morvane::test
