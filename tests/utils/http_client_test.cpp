/*
 * Sends requests through HttpClient to small local peers and checks both ends: what the peer
 * received and what the caller got back. HttpPeer records a request before it answers, so a test
 * can read the record as soon as Request returns. Other peers refuse the connection or stay
 * silent, to bring about failures and time limits. Tests that watch the log or change GlobalConfig
 * put the shared state back themselves, since later tests use it too.
 */
#include "utils/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "global/config.hpp"
#include "support/fake_peer.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

// One request as the peer parsed it. A header that is sent twice keeps only its last value.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An HTTP/1.1 peer that records each request and answers with a fixed status.
class HttpPeer {
 public:
  explicit HttpPeer(int status = 200, std::string reply = "pong")
      : peer_([this, status, reply](test::PeerConnection& conn) { Serve(conn, status, reply); }) {}

  std::string url(const std::string& path = "/hook") const { return "http://" + peer_.address() + path; }
  // Returns a copy made under the lock, so the caller can go on reading it while Serve adds
  // further requests.
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve(test::PeerConnection& conn, int status, const std::string& reply) {
    std::string line;
    // A connection that closes before sending a line is not counted as a request.
    if (!conn.ReadLine(line)) return;
    SeenRequest req;
    std::string start = line.substr(0, line.find("\r"));
    req.method = start.substr(0, start.find(' '));
    // The target lies between the first and the last blank: "GET /q?a=1 HTTP/1.1" gives "/q?a=1".
    req.target = start.substr(start.find(' ') + 1, start.rfind(' ') - start.find(' ') - 1);
    size_t length = 0;
    // ReadLine leaves the line end in place, so the empty line that closes the headers reads as
    // "\r\n".
    while (conn.ReadLine(line) && line != "\r\n") {
      std::string name = line.substr(0, line.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(line.find(':') + 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r\n") + 1);
      req.headers[name] = value;
      if (name == "content-length") length = std::stoul(value);
    }
    // The body is measured by Content-Length alone; without that header it stays empty.
    if (length > 0) conn.ReadBytes(length, req.body);
    {
      // Recording has to come before the answer. Otherwise Request could return in the test while
      // the list is still empty.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    // A HEAD answer states the length of the body but must not carry one. "Connection: close"
    // matches Serve, which handles a single request per connection.
    conn.Write("HTTP/1.1 " + std::to_string(status) + " Status\r\nX-Peer: yes\r\nContent-Length: " +
               std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + (req.method == "HEAD" ? "" : reply));
  }

  std::mutex mu_;
  std::vector<SeenRequest> requests_;
  // Declared last, so it is constructed after and destroyed before the mutex and the list that its
  // handler uses.
  test::FakePeer peer_;
};

TEST(HttpClient, MethodsAreUpperCasedOrGet) {
  struct Case {
    const char* given;
    const char* sent;
  };
  // TRACE and CONNECT are valid HTTP methods, yet they fall back to GET just as an empty method
  // does.
  const Case cases[] = {{"post", "POST"}, {"Put", "PUT"},   {"patch", "PATCH"},   {"DELETE", "DELETE"},
                        {"options", "OPTIONS"}, {"head", "HEAD"}, {"TRACE", "GET"}, {"CONNECT", "GET"},
                        {"", "GET"}};
  for (const Case& c : cases) {
    HttpPeer peer;
    HttpClient client;
    client.URL = peer.url();
    client.Method = c.given;
    auto [response, err] = client.Request();
    ASSERT_FALSE(err) << c.given << ": " << err.message();
    // Each case has a fresh peer, so a count of 1 also shows that nothing was sent twice. The
    // assertion guards the index 0 below.
    ASSERT_EQ(peer.requests().size(), 1u) << c.given;
    EXPECT_EQ(peer.requests()[0].method, c.sent) << c.given;
    EXPECT_EQ(response.StatusCode, 200);
  }
}

TEST(HttpClient, HeadersAuthenticationFormAndBody) {
  HttpPeer peer(201, "created");
  HttpClient client;
  client.URL = peer.url();
  client.Method = "post";
  client.Username = "bot";
  client.Password = "pw";
  client.Headers = {{"X-Rule", "42"}};
  client.PostParams = {{"name", "A & B"}, {"id", "7"}};
  auto [response, err] = client.Request();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(response.StatusCode, 201);
  EXPECT_EQ(response.Body, "created");
  bool peer_header = false;
  for (const auto& [name, value] : response.Headers) peer_header |= name == "X-Peer" && value == "yes";
  EXPECT_TRUE(peer_header);
  auto seen = peer.requests().at(0);
  EXPECT_EQ(seen.headers["x-rule"], "42");
  // The value is the Base64 form of "bot:pw".
  EXPECT_EQ(seen.headers["authorization"], "Basic Ym90OnB3");
  EXPECT_EQ(seen.headers["content-type"], "application/x-www-form-urlencoded");
  // Fields go out ordered by name, not as listed above, and a blank is written as %20 rather than
  // "+".
  EXPECT_EQ(seen.body, "id=7&name=A%20%26%20B");

  // A body wins over form fields; basic authentication needs both parts.
  HttpPeer second;
  HttpClient json;
  json.URL = second.url();
  json.Method = "PUT";
  json.Username = "bot";
  json.Headers = {{"Content-Type", "application/json"}};
  json.PostParams = {{"ignored", "1"}};
  json.Body = boost::json::parse(R"({"n":1.0,"list":[1,2]})");
  ASSERT_FALSE(json.Request().second);
  auto body_seen = second.requests().at(0);
  // The number 1.0 is sent as 1, without a fraction, and the members keep the order of the parsed
  // text.
  EXPECT_EQ(body_seen.body, R"({"n":1,"list":[1,2]})");
  EXPECT_EQ(body_seen.headers.count("authorization"), 0u);

  // Form fields of a GET travel in the query.
  HttpPeer third;
  HttpClient get;
  get.URL = third.url("/q?a=1");
  get.PostParams = {{"b", "2"}};
  ASSERT_FALSE(get.Request().second);
  // The address already has a query, so the field is joined with "&" instead of "?".
  EXPECT_EQ(third.requests().at(0).target, "/q?a=1&b=2");
}

TEST(HttpClient, AnyStatusIsAnAnswerAndFailuresAreLogged) {
  std::vector<std::string> logs;
  SetLogSink([&](LogLevel, std::string_view message, const std::vector<LogField>&) { logs.emplace_back(message); });
  HttpPeer peer(404, "missing");
  HttpClient client;
  client.URL = peer.url();
  auto [response, err] = client.Request();
  // The error stands for a request that got no answer. A 404 is an answer, so it is returned with
  // its status and logs nothing.
  EXPECT_FALSE(err);
  EXPECT_EQ(response.StatusCode, 404);
  EXPECT_TRUE(logs.empty());

  // A port that is bound but not listening refuses connections.
  test::RefusingPort refusing;
  HttpClient refused;
  refused.URL = "http://" + refusing.address() + "/gone";
  refused.TimeOut = 30;
  auto [none, refused_err] = refused.Request();
  EXPECT_TRUE(refused_err);
  // Status 0 marks that no answer arrived.
  EXPECT_EQ(none.StatusCode, 0);
  ASSERT_EQ(logs.size(), 2u);
  // This line is compared whole, including the missing blank between "Request" and the address.
  // The next one ends in the error's own text, so only its start is compared.
  EXPECT_EQ(logs[0], "utils.HttpClient Request" + refused.URL + " StatusCode not 200 :  0");
  EXPECT_EQ(logs[1].rfind("utils.HttpClient Request" + refused.URL + " err :  ", 0), 0u);

  // Only web addresses are fetched, and a header value never splits the request.
  HttpClient file;
  file.URL = "file:///etc/passwd";
  EXPECT_TRUE(file.Request().second);
  HttpPeer untouched;
  HttpClient split;
  split.URL = untouched.url();
  // The line break in the value would end the header and begin a second one. Request fails before
  // the peer sees anything.
  split.Headers = {{"X-A", "1\r\nX-Injected: 2"}};
  EXPECT_TRUE(split.Request().second);
  EXPECT_TRUE(untouched.requests().empty());
  SetLogSink(nullptr);
}

TEST(HttpClient, TimeOutEndsAStalledRequest) {
  test::SilentPeer stalled;
  HttpClient client;
  client.URL = "http://" + stalled.address() + "/slow";
  client.TimeOut = 1;
  auto [response, err] = client.Request();
  EXPECT_TRUE(err);
  EXPECT_EQ(response.StatusCode, 0);
}

// A service that accepts and never answers holds the caller no longer than
// the configured limit of outside calls, also when the request names none.
TEST(HttpClient, TheConfiguredLimitEndsARequestToAServiceThatNeverAnswers) {
  test::SilentPeer silent;
  // The configuration is shared by the whole process. It is restored right after the request and
  // ahead of the checks, which also lets the last two read the defaults.
  const Outside saved = GlobalConfig.Outside;
  GlobalConfig.Outside.Timeout = 1;
  HttpClient client;
  client.URL = "http://" + silent.address() + "/never";
  const auto started = std::chrono::steady_clock::now();
  auto [response, err] = client.Request();
  const auto took = std::chrono::steady_clock::now() - started;
  GlobalConfig.Outside = saved;
  EXPECT_TRUE(err);
  EXPECT_EQ(response.StatusCode, 0);
  // The lower bound shows that the limit of one second ended the call and not an early failure.
  // The upper bound is far below the default of 300 seconds, so the configured value must have
  // been used.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(OutsideTimeoutMs(), 300000) << "the default";
  EXPECT_EQ(OutsideConnectTimeoutMs(), 10000) << "the default";
}

// The log line of a failed request shows the address with its password, its
// key and token and the parts of its signature masked.
TEST(HttpClient, TheLogLineOfAFailedRequestHoldsNoSecret) {
  std::vector<std::string> logs;
  SetLogSink([&](LogLevel, std::string_view message, const std::vector<LogField>&) { logs.emplace_back(message); });
  // The refused connection makes the request fail, which is what writes the two log lines.
  test::RefusingPort refusing;
  const std::string host = refusing.address();
  HttpClient client;
  client.URL = "http://ann:pa55word@" + host +
               "/bucket/a.png?OSSAccessKeyId=LTAI5&Expires=1700&Signature=c2lnbmVk&X-Amz-Credential=AKIA%2F2024"
               "&X-Amz-Signature=deadbeef&api_key=sk-123&token=t0k&size=2";
  EXPECT_TRUE(client.Request().second);
  SetLogSink(nullptr);
  ASSERT_EQ(logs.size(), 2u);
  // Both lines are searched, because the address appears in each of them.
  for (const std::string& line : logs) {
    for (const char* secret : {"pa55word", "LTAI5", "c2lnbmVk", "AKIA", "deadbeef", "sk-123", "t0k"})
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
  }
  // Each masked value becomes six asterisks whatever its length, so the length is not shown
  // either. The user name, Expires and size stay readable.
  EXPECT_NE(logs[0].find("http://ann:******@" + host + "/bucket/a.png?OSSAccessKeyId=******&Expires=1700&Signature="
                         "******&X-Amz-Credential=******&X-Amz-Signature=******&api_key=******&token=******&size=2"),
            std::string::npos)
      << logs[0];
}

}  // namespace
}  // namespace morvane::utils
