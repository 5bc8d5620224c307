/*
 * Runs the Redis client and the start-up step Redis() against real sockets: a test server with its
 * own database, a peer that closes every connection, and a small listener that only says PONG. The
 * start-up test swaps the process-wide GlobalConfig, GlobalLogger and GlobalRedis, so it saves the
 * configuration and logger first and puts them back at its end. The back-off test needs a port
 * where nothing listens at first and a listener there later, so that accepted connections can be
 * counted.
 */
#include "global/redis.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "support/fake_peer.hpp"
#include "support/redis.hpp"

using namespace morvane;

TEST(Redis, ClientServesManyThreads) {
  morvane::test::TestRedis server;
  ASSERT_TRUE(server.Acquire());
  RedisClient client(server.addr(), "", server.db());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own keys, k0_0 to k7_24 over all threads, so a reply delivered to
      // the wrong thread shows up as a wrong value.
      for (int i = 0; i < 25; ++i) {
        std::string key = "k";
        key += std::to_string(t);
        key += '_';
        key += std::to_string(i);
        EXPECT_EQ(client.Command({"SET", key, std::to_string(i)}).str, "OK");
        EXPECT_EQ(client.Command({"GET", key}).str, std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 25 keys give 200 distinct keys; the count is read through the server helper,
  // not through the client under test.
  EXPECT_EQ(server.Command("DBSIZE"), "200") << "every command went to the configured database";
  RedisReply missing = client.Command({"GET", "absent"});
  EXPECT_EQ(missing.type, RedisReply::Type::kNil);
  EXPECT_FALSE(client.Command({"NOSUCHCOMMAND"}).ok());
}

TEST(Redis, StartUpCreatesTheClientOnlyWhenTheCacheIsOnAndRedisAnswers) {
  morvane::test::TestRedis server;
  ASSERT_TRUE(server.Acquire());
  Server saved = GlobalConfig;
  auto saved_logger = GlobalLogger;
  // A logger built from default settings replaces the global one, so the log lines checked below
  // reach the captured standard output.
  GlobalLogger = std::make_shared<AppLogger>(AppLog{}, std::string());
  GlobalRedis.reset();

  GlobalConfig.System.EnableCache = false;
  GlobalConfig.Redis.Addr = server.addr();
  Redis();
  EXPECT_FALSE(GlobalRedis) << "cache off: no client";

  GlobalConfig.System.EnableCache = true;
  GlobalConfig.Redis.DB = server.db();
  ::testing::internal::CaptureStdout();
  Redis();
  // The logger is synced before the capture ends, so that the entry is in the captured text.
  GlobalLogger->Sync();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("redis connect ping response:\t{\"pong\":\"PONG\"}"),
            std::string::npos);
  ASSERT_TRUE(GlobalRedis);
  // The copy keeps the working client alive and lets the failed ping below be checked by identity:
  // the same object must still be in place.
  auto working = GlobalRedis;

  // A server that closes every connection: the ping fails, the client stays as it was.
  morvane::test::FakePeer closing([](morvane::test::PeerConnection&) {});
  GlobalConfig.Redis.Addr = closing.address();
  ::testing::internal::CaptureStdout();
  Redis();
  GlobalLogger->Sync();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\terror\tredis connect ping failed, err:\t{\"err\":"), std::string::npos) << out;
  EXPECT_EQ(GlobalRedis, working);

  // With no earlier client to keep, the same failed ping must leave the pointer empty.
  GlobalRedis.reset();
  Redis();
  EXPECT_FALSE(GlobalRedis) << "Redis down at start: the cache stays off";

  GlobalConfig = saved;
  GlobalLogger = saved_logger;
}

namespace {

// A listener on a given loopback port that answers every line with +PONG and
// counts the connections it accepted.
class PongListener {
 public:
  explicit PongListener(unsigned port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The thread starts only when both bind and listen succeed; if another process took the port
    // meanwhile, ok() is false and there is no thread to join.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { Loop(); });
  }
  // Shutting the socket down makes the blocked accept fail, which ends Loop, so the join returns.
  ~PongListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++accepted_;
      // The detached thread captures only the descriptor by value, so it may outlive the listener
      // object.
      std::thread([c] {
        char buf[256];
        for (;;) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          if (::write(c, "+PONG\r\n", 7) != 7) break;
        }
        ::close(c);
      }).detach();
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back, and
// closing the socket leaves the port without a listener.
unsigned UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

// A Redis that does not answer costs one connect, not one per command: after a
// failed connect the client waits a short back-off before it dials again.
TEST(Redis, AFailedConnectBacksOffBeforeTheNextAttempt) {
  const unsigned port = UnusedPort();
  RedisClient client("127.0.0.1:" + std::to_string(port), "", 0);
  EXPECT_FALSE(client.Command({"PING"}).ok());

  PongListener listener(port);
  ASSERT_TRUE(listener.ok());
  // Within the back-off: the error again, and no connection made.
  RedisReply during = client.Command({"PING"});
  EXPECT_FALSE(during.ok());
  EXPECT_EQ(listener.accepted(), 0);

  // After it the client dials again.
  bool answered = false;
  // Up to 50 tries 100 ms apart, so the back-off has about 5 seconds to run out.
  for (int i = 0; i < 50 && !answered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answered = client.Command({"PING"}).str == "PONG";
  }
  EXPECT_TRUE(answered);
  // One connection in total: the tries made during the back-off did not dial, and the answered one
  // dialled once.
  EXPECT_EQ(listener.accepted(), 1);
}
