// The hub with real browsers: websocket clients against the engine's server.
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "global/hub.hpp"
#include "support/http_client.hpp"
#include "web/server.hpp"

namespace {

using namespace std::chrono_literals;

// A browser: a websocket connection of a signed-in user.
class Browser : public webtest::WsClient {
 public:
  // The user id travels in the query string, where the /ws route of the fixture reads it and
  // passes it to Hub::Connect.
  Browser(unsigned short port, std::uint64_t user) : WsClient(port, "/ws?user=" + std::to_string(user)) {}
  void Send(const std::string& text) { SendText(text); }
};

// A connection whose writes fail, standing for a browser that went away.
class DeadConnection : public web::WebSocket {
 public:
  void SetReadLimit(std::size_t) override {}
  // Blocks until Close, as a read on a silent connection would. If it failed at once, the hub
  // could drop the client for its read, and the test of a failed write would prove nothing.
  bool Read(std::string&, web::WsReadError& e) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
    e.kind = web::WsReadError::Kind::Failed;
    return false;
  }
  bool WriteText(std::string_view, std::chrono::milliseconds, std::string* error) override {
    if (error) *error = "broken pipe";
    // Counted so that a test can tell whether the hub tried again after the first failure.
    ++writes;
    return false;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::string RemoteAddress() const override { return "dead"; }
  std::atomic<int> writes{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, because Close may come from a different thread than the one waiting in Read.
  bool closed_ = false;
};

// A connection whose read throws something that is not a standard exception.
class ThrowingConnection : public web::WebSocket {
 public:
  void SetReadLimit(std::size_t) override {}
  // An int is not caught by a handler for std::exception, so the reader needs a catch-all to
  // survive this.
  bool Read(std::string&, web::WsReadError&) override { throw 7; }
  bool WriteText(std::string_view, std::chrono::milliseconds, std::string*) override { return true; }
  void Close() override { closed = true; }
  std::string RemoteAddress() const override { return "throwing"; }
  // Atomic because the test polls it while the hub may set it from a thread of its own.
  std::atomic<bool> closed{false};
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web::SetMode(web::Mode::Release);
    // The hub may report from its own threads, hence the lock. Message and error are joined into
    // one string so that tests can compare a whole entry.
    hub = std::make_unique<morvane::Hub>([this](std::string_view msg, std::string_view err) {
      std::lock_guard lock(log_mu);
      log.push_back(std::string(msg) + " err=" + std::string(err));
    });
    // The handler uses hub on each upgrade, so the hub is made before the server starts taking
    // connections.
    engine.GET("/ws", web::Step("ws", [this](web::Context& c) {
      std::uint64_t user = std::stoull(c.Query("user").value_or("0"));
      c.UpgradeWebSocket([this, user](std::shared_ptr<web::WebSocket> ws) { hub->Connect(user, std::move(ws)); });
    }));
    web::ServerOptions o;
    o.address = "127.0.0.1";
    server = std::make_unique<web::Server>(engine, o);
    ASSERT_EQ(server->Start(), "");
  }
  void TearDown() override {
    // The hub goes first and explicitly. Left to the destructor, log and log_mu would be destroyed
    // before it, being declared later, and its log callback could then touch dead members.
    hub.reset();
    server.reset();
  }
  // Waits until the hub holds `n` clients.
  bool WaitForClients(std::size_t n) {
    // Connecting and leaving finish on other threads, so the count is polled: 300 turns of 10 ms,
    // about three seconds at most. The final comparison gives the answer even when time ran out.
    for (int i = 0; i < 300 && hub->ClientCount() != n; ++i) std::this_thread::sleep_for(10ms);
    return hub->ClientCount() == n;
  }

  web::Engine engine;
  std::unique_ptr<web::Server> server;
  std::unique_ptr<morvane::Hub> hub;
  std::mutex log_mu;
  std::vector<std::string> log;
};

// A boost::json object keeps its keys in insertion order, so the pushed text has type, action and
// param in that order, and the tests can compare it byte for byte.
boost::json::value Message(const char* type, const char* action, boost::json::value param) {
  return boost::json::object{{"type", type}, {"action", action}, {"param", std::move(param)}};
}

TEST_F(HubTest, PingGetsPongAndNothingElse) {
  Browser b(server->port(), 1);
  ASSERT_TRUE(WaitForClients(1));
  b.Send("ping");
  EXPECT_EQ(b.Next(), "pong");
  b.Send(" ping\n");  // only exactly "ping" is answered
  // Next returns an empty string when nothing arrives within the time given, so this shows silence
  // rather than an empty message.
  EXPECT_EQ(b.Next(300ms), "");
}

TEST_F(HubTest, BroadcastAndBroadcastProjectReachTheRightBrowsers) {
  Browser a1(server->port(), 1), a2(server->port(), 1), b(server->port(), 2), c(server->port(), 3);
  ASSERT_TRUE(WaitForClients(4));
  hub->Broadcast(Message("SyncSetting", "date_format", "Y-m-d"));
  const std::string setting = R"({"type":"SyncSetting","action":"date_format","param":"Y-m-d"})" "\n";
  for (Browser* x : {&a1, &a2, &b, &c}) EXPECT_EQ(x->Next(), setting);

  // User 99 has no connection, and naming it must not disturb delivery to 1 and 3. User 2 is
  // connected but not named, so b stays silent.
  hub->BroadcastProject({1, 3, 99}, Message("SyncProject", "delete", 7));
  const std::string project = R"({"type":"SyncProject","action":"delete","param":7})" "\n";
  EXPECT_EQ(a1.Next(), project);
  EXPECT_EQ(a2.Next(), project);  // each connection of a user
  EXPECT_EQ(c.Next(), project);
  EXPECT_EQ(b.Next(300ms), "");

  // An empty list means nobody, not everybody.
  hub->BroadcastProject({}, Message("SyncProject", "delete", 8));
  EXPECT_EQ(a1.Next(300ms), "");
}

TEST_F(HubTest, TextsFromBrowsersDoNotSilenceOthers) {
  Browser noisy(server->port(), 1), quiet(server->port(), 2);
  ASSERT_TRUE(WaitForClients(2));
  for (int i = 0; i < 300; ++i) noisy.Send("hello " + std::to_string(i));
  // Messages on one websocket arrive in order, so the pong can come only after the 300 texts
  // before it have been read.
  noisy.Send("ping");
  EXPECT_EQ(noisy.Next(), "pong");  // all 300 texts were read
  hub->Broadcast(Message("SyncDict", "types", boost::json::array{}));
  // The first thing the quiet browser receives is the broadcast, which shows that the texts were
  // not passed on to it.
  EXPECT_EQ(quiet.Next(), R"({"type":"SyncDict","action":"types","param":[]})" "\n");
  EXPECT_EQ(noisy.Next(), R"({"type":"SyncDict","action":"types","param":[]})" "\n");
  EXPECT_EQ(hub->ClientCount(), 2u);
}

TEST_F(HubTest, MessageOverTheLimitClosesThatClient) {
  Browser big(server->port(), 1), other(server->port(), 2);
  ASSERT_TRUE(WaitForClients(2));
  big.Send(std::string(512, 'x'));  // at the limit: accepted
  // A 512-byte text gets no answer of its own, so the ping after it proves that the connection
  // survived.
  big.Send("ping");
  EXPECT_EQ(big.Next(), "pong");
  big.Send(std::string(513, 'x'));
  EXPECT_EQ(big.Next(), "");
  EXPECT_TRUE(big.closed());
  // 1009 is the websocket close code for a message too big to process.
  EXPECT_EQ(big.close_code(), 1009);
  ASSERT_TRUE(WaitForClients(1));
  hub->Broadcast(Message("SyncSetting", "k", "v"));
  EXPECT_NE(other.Next(), "");
}

TEST_F(HubTest, FailedWriteIsLoggedDroppedAndOthersStillGetThePush) {
  auto dead = std::make_shared<DeadConnection>();
  hub->Connect(5, dead);
  Browser alive(server->port(), 6);
  ASSERT_TRUE(WaitForClients(2));
  hub->Broadcast(Message("SyncSetting", "k", "v"));
  // The second push finds the broken client already dropped, so its write count stays at one while
  // the healthy browser gets both.
  hub->Broadcast(Message("SyncSetting", "k", "w"));
  EXPECT_EQ(alive.Next(), R"({"type":"SyncSetting","action":"k","param":"v"})" "\n");
  EXPECT_EQ(alive.Next(), R"({"type":"SyncSetting","action":"k","param":"w"})" "\n");
  EXPECT_EQ(dead->writes.load(), 1);  // dropped after its first failure
  EXPECT_TRUE(WaitForClients(1));
  std::lock_guard lock(log_mu);
  ASSERT_EQ(log.size(), 1u);
  // The %v is literal text: the hub passes the error separately and does not format it into the
  // message.
  EXPECT_EQ(log[0], "websocket write error: %v err=broken pipe");
}

TEST_F(HubTest, ClosedBrowserLeavesTheHub) {
  {
    Browser b(server->port(), 1);
    ASSERT_TRUE(WaitForClients(1));
  }  // the socket goes away without a close frame
  // The hub can learn of the loss only from its failing read, since nothing is sent to this
  // client.
  EXPECT_TRUE(WaitForClients(0));
}

TEST_F(HubTest, ReaderThatThrowsIsLoggedAndDroppedAndTheHubGoesOn) {
  auto bad = std::make_shared<ThrowingConnection>();
  hub->Connect(8, bad);
  EXPECT_TRUE(WaitForClients(0));
  // The client may leave the count before its connection is closed, so closing is awaited
  // separately, again for about three seconds.
  for (int i = 0; i < 300 && !bad->closed.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(bad->closed.load());
  {
    // The scope gives the lock back before the next browser connects, because the log callback
    // needs the same mutex.
    std::lock_guard lock(log_mu);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "websocket read error: %v err=unknown failure");
  }
  Browser b(server->port(), 9);
  ASSERT_TRUE(WaitForClients(1));
  b.Send("ping");
  EXPECT_EQ(b.Next(), "pong");
}

}  // namespace
