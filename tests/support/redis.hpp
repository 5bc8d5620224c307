#pragma once

#include <string>

#include "support/test_env.hpp"

struct redisContext;

namespace morvane::test {

// A Redis database number of its own on the test server, emptied when taken and
// when released. Numbers come from a counter on the server, so parallel test
// processes get different ones (the test server is started with enough of them).
class TestRedis {
 public:
  TestRedis() = default;
  ~TestRedis();
  TestRedis(const TestRedis&) = delete;
  TestRedis& operator=(const TestRedis&) = delete;

  bool Acquire();
  void Release();

  const RedisAddress& address() const { return address_; }
  // "host:port", as the configuration writes it.
  std::string addr() const;
  int db() const { return db_; }

  // Runs a command on the acquired database and returns its reply as text
  // (integers in decimal, nil as empty).
  std::string Command(const std::string& a, const std::string& b = "", const std::string& c = "");

 private:
  RedisAddress address_;
  redisContext* ctx_ = nullptr;
  int db_ = -1;
};

}  // namespace morvane::test
