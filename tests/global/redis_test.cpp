#include "global/redis.hpp"

#include <gtest/gtest.h>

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
      for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(client.Command({"SET", key, std::to_string(i)}).str, "OK");
        EXPECT_EQ(client.Command({"GET", key}).str, std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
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
  GlobalLogger->Sync();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("redis connect ping response:\t{\"pong\":\"PONG\"}"),
            std::string::npos);
  ASSERT_TRUE(GlobalRedis);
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

  GlobalRedis.reset();
  Redis();
  EXPECT_FALSE(GlobalRedis) << "Redis down at start: the cache stays off";

  GlobalConfig = saved;
  GlobalLogger = saved_logger;
}
