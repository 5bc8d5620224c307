/*
 * Sends Redis commands over pooled hiredis connections. Command takes a connection from Acquire,
 * which reuses an idle one or has Connect dial, log in and select the database; Run sends the
 * arguments and copies the answer, and Release pools or closes the connection. The mutex guards
 * the idle list and the back-off state but is not held during network calls, so threads can wait
 * on Redis at the same time.
 */
#include "global/redis.hpp"

#include <hiredis/hiredis.h>

#include "global/config.hpp"
#include "global/logger.hpp"

namespace morvane {
namespace {

constexpr size_t kMaxIdle = 16;
constexpr std::chrono::seconds kConnectBackoff{1};

// Copies the reply deeply, nested arrays included, so that the caller can free the hiredis one. A
// null pointer and types without a case of their own, nil among them, give kNil.
RedisReply Convert(const redisReply* r) {
  RedisReply out;
  if (r == nullptr) return out;
  switch (r->type) {
    case REDIS_REPLY_STRING: out.type = RedisReply::Type::kString; break;
    case REDIS_REPLY_STATUS: out.type = RedisReply::Type::kStatus; break;
    case REDIS_REPLY_ERROR: out.type = RedisReply::Type::kError; break;
    case REDIS_REPLY_INTEGER: out.type = RedisReply::Type::kInteger; break;
    case REDIS_REPLY_ARRAY: out.type = RedisReply::Type::kArray; break;
    default: out.type = RedisReply::Type::kNil; break;
  }
  if (r->str != nullptr) out.str.assign(r->str, r->len);
  out.integer = r->integer;
  for (size_t i = 0; r->type == REDIS_REPLY_ARRAY && i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
  return out;
}

RedisReply ErrorReply(std::string text) {
  RedisReply r;
  r.type = RedisReply::Type::kError;
  r.str = std::move(text);
  return r;
}

// Runs one command on a connection; false when the connection is broken.
bool Run(redisContext* ctx, const std::vector<std::string>& args, RedisReply& out) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  // The lengths go along with the pointers, so an argument may hold blanks or zero bytes.
  auto* reply = static_cast<redisReply*>(redisCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(), lens.data()));
  // hiredis gives no reply when the connection itself fails, and such a context cannot be used
  // again. An error sent by the server is a reply like others and leaves the connection usable.
  if (reply == nullptr) {
    out = ErrorReply(ctx->errstr[0] ? ctx->errstr : "connection lost");
    return false;
  }
  out = Convert(reply);
  freeReplyObject(reply);
  return true;
}

}  // namespace

RedisClient::RedisClient(std::string addr, std::string password, int64_t db)
    : addr_(std::move(addr)), password_(std::move(password)), db_(db) {}

RedisClient::~RedisClient() { Close(); }

void RedisClient::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  for (redisContext* c : idle_) redisFree(c);
  idle_.clear();
}

redisContext* RedisClient::Acquire(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      redisContext* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    if (std::chrono::steady_clock::now() < retry_after_) {
      error = connect_error_;
      return nullptr;
    }
  }
  // Dials without the lock: a connect may take 5 seconds, and other threads must be able to take
  // and return connections meanwhile.
  redisContext* c = Connect(error);
  std::lock_guard<std::mutex> lock(mu_);
  if (c) {
    retry_after_ = {};
  } else {
    retry_after_ = std::chrono::steady_clock::now() + kConnectBackoff;
    connect_error_ = error;
  }
  return c;
}

redisContext* RedisClient::Connect(std::string& error) {
  std::string host = addr_;
  int port = 6379;
  if (size_t colon = addr_.rfind(':'); colon != std::string::npos) {
    host = addr_.substr(0, colon);
    try {
      port = std::stoi(addr_.substr(colon + 1));
    } catch (const std::exception&) {
      error = "invalid address " + addr_;
      return nullptr;
    }
  }
  // An address of ":6380" means port 6380 on this machine.
  if (host.empty()) host = "127.0.0.1";
  timeval connect_timeout{5, 0};
  redisContext* c = redisConnectWithTimeout(host.c_str(), port, connect_timeout);
  if (c == nullptr || c->err) {
    error = c ? std::string("dial tcp ") + addr_ + ": " + c->errstr : "cannot allocate a Redis connection";
    if (c) redisFree(c);
    return nullptr;
  }
  timeval io_timeout{3, 0};
  redisSetTimeout(c, io_timeout);
  RedisReply reply;
  // Login and database belong to the connection, so they are set once here. AUTH comes first, as a
  // server that requires a password refuses SELECT before it; a new connection starts in database
  // 0 and needs no SELECT for it.
  if (!password_.empty() && (!Run(c, {"AUTH", password_}, reply) || !reply.ok())) {
    error = reply.str;
    redisFree(c);
    return nullptr;
  }
  if (db_ != 0 && (!Run(c, {"SELECT", std::to_string(db_)}, reply) || !reply.ok())) {
    error = reply.str;
    redisFree(c);
    return nullptr;
  }
  return c;
}

void RedisClient::Release(redisContext* ctx, bool healthy) {
  if (healthy) {
    std::lock_guard<std::mutex> lock(mu_);
    // Limits the idle connections only: when 20 commands run at once, at most 16 of their
    // connections are kept and the rest are closed as they come back.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(ctx);
      return;
    }
  }
  redisFree(ctx);
}

RedisReply RedisClient::Command(const std::vector<std::string>& args) {
  std::string error;
  redisContext* ctx = Acquire(error);
  if (ctx == nullptr) return ErrorReply(error);
  RedisReply reply;
  bool healthy = Run(ctx, args, reply);
  Release(ctx, healthy);
  return reply;
}

void Redis() {
  const auto& cfg = GlobalConfig.Redis;
  if (!GlobalConfig.System.EnableCache) return;
  auto client = std::make_shared<RedisClient>(cfg.Addr, cfg.Password, cfg.DB);
  RedisReply pong = client->Command({"PING"});
  if (!pong.ok()) {
    GlobalLogger->Error("redis connect ping failed, err:", {{"err", pong.str}});
    return;
  }
  GlobalLogger->Info("redis connect ping response:", {{"pong", pong.str}});
  GlobalRedis = std::move(client);
}

}  // namespace morvane
