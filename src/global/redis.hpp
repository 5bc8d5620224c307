#pragma once

// The Redis client of the read cache: a small pool of connections, so that any
// number of threads can send commands at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "global/config.hpp"

struct redisContext;

namespace morvane {

struct RedisReply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray, kError };
  Type type = Type::kNil;
  std::string str;  // text of a string, status or error reply
  long long integer = 0;
  std::vector<RedisReply> elements;

  bool ok() const { return type != Type::kError; }
};

class RedisClient {
 public:
  // addr is "host:port"; password may be empty; db is the database number.
  RedisClient(std::string addr, std::string password, int64_t db);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // Sends one command; a connection failure comes back as an error reply.
  // After a failed connect the client does not dial again for a short
  // back-off: meanwhile commands that need a new connection fail at once with
  // the connect's error, so a Redis that is down costs one connect timeout,
  // not one per read.
  RedisReply Command(const std::vector<std::string>& args);
  // Closes every idle connection; later commands connect again.
  void Close();

  const std::string& addr() const { return addr_; }

 private:
  redisContext* Acquire(std::string& error);
  redisContext* Connect(std::string& error);
  void Release(redisContext* ctx, bool healthy);

  std::string addr_;
  std::string password_;
  int64_t db_;
  std::mutex mu_;
  std::vector<redisContext*> idle_;
  std::chrono::steady_clock::time_point retry_after_{};  // no new connection before this
  std::string connect_error_;                            // the last failed connect's error
};

// The process-wide client; absent when the cache is off or Redis did not answer.
inline std::shared_ptr<RedisClient> GlobalRedis;

// With system.enable_cache on: makes a client from the redis section, sends
// PING and, when it answers, makes it GlobalRedis. Otherwise nothing changes.
void Redis();

}  // namespace morvane
