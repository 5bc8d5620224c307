/*
 * Runs the server inside the test process and checks its banner and how a run ends. RunsServer
 * returns 0 after a SIGTERM that lets the open request finish, and 1 when the port is taken or the
 * certificate cannot be read. An empty load_data keeps the start-up data out of these runs. The
 * tests edit GlobalConfig, so the fixture saves it first and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "core/server.hpp"
#include "global/config.hpp"
#include "support/http_client.hpp"

namespace morvane::core {
namespace {

class ServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GlobalConfig;
    // Threads started from here on block the stop signals; the run takes them.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
  }
  void TearDown() override { GlobalConfig = saved_; }
  Server saved_;
};

TEST_F(ServerRun, BannerNamesTheBaseAddress) {
  GlobalConfig.System.Domain = "";
  GlobalConfig.System.Port = 8989;
  GlobalConfig.SSL.EnableSSL = false;
  EXPECT_EQ(Banner(42), "\n\t\xF0\x9F\x9A\x80 Morvane Server\n\tVersion: 4.0.17\n"
                        "\tDoc: http://:8989/docs/index.html?t=42\n\tVist: http://:8989\n");
  GlobalConfig.SSL.EnableSSL = true;
  GlobalConfig.System.Domain = "example.test";
  EXPECT_EQ(BaseAddress(), "https://example.test:8989");
}

TEST_F(ServerRun, SigtermFinishesTheRequestInFlight) {
  web::Engine engine;
  // Fulfilled inside the handler, so the signal is sent only once the request is really being
  // served.
  std::promise<void> entered;
  engine.GET("/slow", web::Step("slow", [&entered](web::Context& c) {
               entered.set_value();
               std::this_thread::sleep_for(std::chrono::milliseconds(500));
               c.String(200, "finished");
             }));
  std::promise<unsigned short> port;
  RunOptions options;
  std::ostringstream banner;
  options.out = &banner;
  options.address = "127.0.0.1";
  options.use_config_port = false;
  options.load_data = [] {};
  options.on_listening = [&port](unsigned short p) { port.set_value(p); };
  // RunsServer blocks until the server stops, so it gets a thread of its own. That thread starts
  // after SetUp and inherits the blocked signals.
  std::future<int> run = std::async(std::launch::async, [&] { return RunsServer(engine, options); });
  // Waits for the listening callback, which both gives the port and shows that a client can
  // connect.
  unsigned short p = port.get_future().get();
  std::future<webtest::HttpResponse> answer = std::async(std::launch::async, [p] {
    webtest::HttpClient client(p);
    return client.Get("/slow");
  });
  entered.get_future().wait();
  ::kill(::getpid(), SIGTERM);
  // The handler sleeps 500 ms after reporting, so the stop arrives while the answer is still
  // unsent; the client must get it whole all the same.
  EXPECT_EQ(run.get(), 0);
  webtest::HttpResponse r = answer.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "finished");
  EXPECT_NE(banner.str().find("Morvane Server"), std::string::npos);
}

TEST_F(ServerRun, PortInUseEndsWithStatusOne) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // The address was bound with port 0, so the kernel picked a free one; getsockname reads it back
  // for the server to collide with.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  web::Engine engine;
  RunOptions options;
  std::ostringstream banner;
  options.out = &banner;
  options.address = "127.0.0.1";
  options.use_config_port = false;
  options.port = ntohs(addr.sin_port);
  options.load_data = [] {};
  GlobalConfig.SSL.EnableSSL = false;
  EXPECT_EQ(RunsServer(engine, options), 1);
  GlobalConfig.SSL.EnableSSL = true;
  GlobalConfig.SSL.SSLPem = "/nonexistent/cert.pem";
  GlobalConfig.SSL.SSLKey = "/nonexistent/key.pem";
  // Port 0 rules out the collision with the socket that is still open, leaving the certificate as
  // the cause of the failure.
  options.port = 0;
  EXPECT_EQ(RunsServer(engine, options), 1) << "an unreadable certificate";
  ::close(fd);
}

}  // namespace
}  // namespace morvane::core
