/*
 * Gives a test its own database on the Redis server: Acquire connects, takes a number from a
 * counter on the server and empties that database, Command runs statements on it, and Release
 * empties it again and disconnects. A non-null ctx_ is what marks the database as held, so Command
 * returns an empty string before Acquire and after Release.
 */
#include "support/redis.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdlib>
#include <vector>

namespace morvane::test {
namespace {

// Number of databases scripts/test gives the test server; 0 is kept for the counter.
int DatabaseCount() {
  const char* value = std::getenv("MORVANE_TEST_REDIS_DATABASES");
  int n = value ? std::atoi(value) : 16;
  // A count of 1 would make Acquire take a remainder by zero, so anything below 2, including text
  // that atoi cannot read, becomes 16.
  return n > 1 ? n : 16;
}

std::string ReplyText(redisReply* reply) {
  if (!reply) return "";
  switch (reply->type) {
    case REDIS_REPLY_INTEGER: return std::to_string(reply->integer);
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR: return std::string(reply->str, reply->len);
    default: return "";
  }
}

}  // namespace

TestRedis::~TestRedis() { Release(); }

std::string TestRedis::addr() const { return address_.host + ":" + std::to_string(address_.port); }

bool TestRedis::Acquire() {
  if (!RedisFromEnv(address_)) return false;
  ctx_ = redisConnect(address_.host.c_str(), static_cast<int>(address_.port));
  if (!ctx_ || ctx_->err) {
    ADD_FAILURE() << "cannot connect to the test Redis server: " << (ctx_ ? ctx_->errstr : "no memory");
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
    return false;
  }
  auto* seq = static_cast<redisReply*>(redisCommand(ctx_, "INCR morvane:test:dbseq"));
  long long n = seq && seq->type == REDIS_REPLY_INTEGER ? seq->integer : 0;
  if (seq) freeReplyObject(seq);
  // With 16 databases the remainder is by 15, so the result runs from 1 to 15: counter 15 gives 1,
  // counter 16 gives 2.
  db_ = static_cast<int>(n % (DatabaseCount() - 1)) + 1;
  Command("SELECT", std::to_string(db_));
  Command("FLUSHDB");
  return true;
}

void TestRedis::Release() {
  if (!ctx_) return;
  Command("FLUSHDB");
  redisFree(ctx_);
  ctx_ = nullptr;
  db_ = -1;
}

std::string TestRedis::Command(const std::string& a, const std::string& b, const std::string& c) {
  if (!ctx_) return "";
  std::vector<const char*> argv{a.c_str()};
  std::vector<size_t> lens{a.size()};
  for (const std::string* s : {&b, &c}) {
    // The first empty argument ends the command, so an empty value cannot be sent.
    if (s->empty()) break;
    argv.push_back(s->c_str());
    lens.push_back(s->size());
  }
  auto* reply = static_cast<redisReply*>(redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()));
  std::string text = ReplyText(reply);
  if (reply) freeReplyObject(reply);
  return text;
}

}  // namespace morvane::test
