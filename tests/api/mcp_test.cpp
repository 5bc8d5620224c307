// The protocol server for outside agents over its three transports against a
// seeded database: the handshake, the tool list in the server's language, real
// tool calls, the protocol's errors, and the access check of the network
// transports (switched off, no token set, no token, a wrong one, the right one).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "global/database.hpp"
#include "orm/db.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "support/api/api_test.hpp"
#include "support/http_client.hpp"

namespace morvane::test {
namespace {

namespace json = boost::json;

std::string Request(int id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

std::string ToolCall(int id, const std::string& tool, const std::string& arguments) {
  return Request(id, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
}

const std::string kInitialize =
    Request(1, "initialize", R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}})");
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The text of a tool result and whether it is an error result.
std::pair<std::string, bool> ToolText(const json::value& answer) {
  const json::object& result = answer.at("result").as_object();
  return {std::string(result.at("content").as_array().at(0).at("text").as_string()), result.at("isError").as_bool()};
}

// An event stream read from a socket of its own: the events of one name, in
// the order they came.
class EventStreamReader {
 public:
  EventStreamReader(unsigned short port, const std::string& target, const std::string& authorization = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "no connection";
    std::string get = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (!authorization.empty()) get += "Authorization: " + authorization + "\r\n";
    get += "\r\n";
    EXPECT_EQ(::send(fd_, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  }
  ~EventStreamReader() { ::close(fd_); }

  // The data of the next event of that name; "" when none came in time.
  std::string Next(const std::string& event) {
    const std::string head = "event:" + event + "\ndata:";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      if (size_t at = buffer_.find(head); at != std::string::npos) {
        size_t end = buffer_.find("\n\n", at);
        if (end != std::string::npos) {
          std::string data = buffer_.substr(at + head.size(), end - at - head.size());
          buffer_.erase(0, end + 2);
          return data;
        }
      }
      if (!Read(until)) return "";
    }
  }

  // Whether the server ended the stream in time.
  bool Ends() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Read(until)) {
    }
    return ended_;
  }

 private:
  bool Read(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

class McpServerTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    model::Project p;
    p.Name = "Orbit Tracker";
    p.Key = "ORB";
    p.Archived = 2;
    ASSERT_FALSE(GlobalDB->Insert(p));
    project_ = p.ID;
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project_);
    issue.Summary = "Telemetry drops at apogee";
    issue.NO = "ORB-1";
    ASSERT_FALSE(GlobalDB->Insert(issue));
    ReloadCaches();
  }
  void TearDown() override {
    mcp::StopMcpNetwork();
    ApiTest::TearDown();
  }

  void SetSetting(const std::string& key, const std::string& value) {
    Sql("UPDATE main_setting SET value = '" + value + "' WHERE `key` = '" + key + "'");
  }

  std::uint64_t project_ = 0;
};

TEST_F(McpServerTest, StdioServesTheToolsWithoutAnAccessCheck) {
  // The seed leaves the server switched off and without a token: a local
  // agent is served all the same.
  std::istringstream in(kInitialize + "\n" + kInitialized + "\n\n" + Request(2, "ping") + "\n" +
                        Request(3, "tools/list") + "\n" + ToolCall(4, "GetIssueByNo", R"({"issueNo":"ORB-1"})") + "\n" +
                        ToolCall(5, "NoSuchTool", "{}") + "\n" + Request(6, "no/such/method") + "\n" + "{not json\n" +
                        ToolCall(7, "GetIssueById", R"({"issueId":987654})") + "\n" +
                        ToolCall(8, "GetProjectById", R"({"projectId":"12x"})") + "\n" +
                        ToolCall(9, "GetIssues", R"({"conditions":"{\"no\":\"ORB-1\"}","limit":"5"})") + "\n" +
                        ToolCall(10, "GetProjectByName", R"({"name":"Orbit"})") + "\n" +
                        ToolCall(11, "GetProjectById", "{}") + "\n");
  std::ostringstream out;
  mcp::ServeStdio(in, out);

  std::vector<json::value> answers;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  // One answer per request: the notification and the blank line get none.
  ASSERT_EQ(answers.size(), 12u) << out.str();

  const json::object& init = answers[0].at("result").as_object();
  EXPECT_EQ(answers[0].at("id"), 1);
  EXPECT_EQ(init.at("protocolVersion"), "2024-11-05");
  EXPECT_EQ(init.at("serverInfo").at("name"), "MorvaneMcpServer");
  EXPECT_EQ(init.at("serverInfo").at("version"), "4.0.17");
  EXPECT_TRUE(init.at("capabilities").at("tools").at("listChanged").as_bool());
  EXPECT_TRUE(answers[1].at("result").as_object().empty());

  // The list is sorted by name, described in the installation's language,
  // and the issue list takes its parameters in the protocol's own shapes.
  const json::array& tools = answers[2].at("result").at("tools").as_array();
  ASSERT_EQ(tools.size(), 8u);
  EXPECT_EQ(tools[0].at("name"), "GetIssueById");
  EXPECT_EQ(tools[7].at("name"), "GetProjectDictData");
  EXPECT_EQ(tools[0].at("description"), "Get one issue by its numeric id");
  EXPECT_EQ(tools[0].at("inputSchema").at("required"), json::array{"issueId"});
  EXPECT_FALSE(tools[0].at("annotations").at("readOnlyHint").as_bool());
  EXPECT_TRUE(tools[0].at("annotations").at("destructiveHint").as_bool());
  const json::object& list = tools[3].at("inputSchema").as_object();
  EXPECT_EQ(tools[3].at("name"), "GetIssues");
  EXPECT_FALSE(list.contains("required"));
  EXPECT_EQ(list.at("properties").at("conditions").at("type"), "string");
  EXPECT_EQ(list.at("properties").at("limit").at("maximum"), 500);
  EXPECT_EQ(list.at("properties").at("sort").at("enum"), (json::array{"desc", "asc"}));

  auto [issue, issue_error] = ToolText(answers[3]);
  EXPECT_FALSE(issue_error);
  EXPECT_EQ(json::parse(issue).at("summary"), "Telemetry drops at apogee");

  EXPECT_EQ(answers[4].at("error").at("code"), -32602);
  EXPECT_EQ(answers[4].at("error").at("message"), "tool 'NoSuchTool' not found: tool not found");
  EXPECT_EQ(answers[5].at("error").at("code"), -32601);
  EXPECT_EQ(answers[5].at("id"), 6);
  EXPECT_EQ(answers[6].at("error").at("code"), -32700);
  EXPECT_TRUE(answers[6].at("id").is_null());
  // A missing issue is a protocol error; a missing project or an argument
  // that cannot be read is an error result.
  EXPECT_EQ(answers[7].at("error").at("code"), -32603);
  EXPECT_EQ(answers[7].at("error").at("message"), "issue not found");
  EXPECT_EQ(ToolText(answers[8]), std::make_pair(std::string(R"(argument "projectId" cannot be converted to int)"), true));
  auto [issues, issues_error] = ToolText(answers[9]);
  EXPECT_FALSE(issues_error);
  ASSERT_EQ(json::parse(issues).as_array().size(), 1u);
  EXPECT_EQ(json::parse(issues).at(0).at("no"), "ORB-1");
  auto [project, project_error] = ToolText(answers[10]);
  EXPECT_FALSE(project_error);
  EXPECT_EQ(json::parse(project).at("id"), project_);
  EXPECT_EQ(ToolText(answers[11]), std::make_pair(std::string(R"(required argument "projectId" not found)"), true));
  EXPECT_EQ(answers[11].at("id"), 11);
}

TEST_F(McpServerTest, StdioReadsArgumentsByTheProtocolsRules) {
  for (int i = 2; i <= 12; ++i) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project_);
    issue.Summary = "Task " + std::to_string(i);
    issue.NO = "ORB-" + std::to_string(i);
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  std::istringstream in(ToolCall(1, "GetIssueByNo", R"({"issueNo":12})") + "\n" +
                        ToolCall(2, "GetProjectById", R"({"projectId":0})") + "\n" +
                        R"([{"jsonrpc":"2.0","id":3,"method":"ping"},{"jsonrpc":"2.0","method":"x"}])" + "\n" +
                        ToolCall(4, "GetIssues", "{}") + "\n" + ToolCall(5, "GetIssues", R"({"limit":-1,"sort":"asc"})") +
                        "\n" + ToolCall(6, "GetIssues", R"({"conditions":{"no":"ORB-1"},"limit":2.9})") + "\n" +
                        ToolCall(7, "GetIssueById", R"({"issueId":true})") + "\n");
  std::ostringstream out;
  mcp::ServeStdio(in, out);
  std::istringstream lines(out.str());
  std::vector<json::value> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  ASSERT_EQ(answers.size(), 7u) << out.str();
  // A failed read of an issue tool's argument is a protocol error.
  EXPECT_EQ(answers[0].at("error").at("code"), -32603);
  EXPECT_EQ(answers[0].at("error").at("message"), R"(argument "issueNo" is not a string)");
  EXPECT_EQ(ToolText(answers[1]), std::make_pair(std::string("project not found"), true));
  // A batch gets the answers of its requests only.
  ASSERT_EQ(answers[2].as_array().size(), 1u);
  EXPECT_EQ(answers[2].at(0).at("id"), 3);

  auto issues = [&](size_t at) { return json::parse(ToolText(answers[at]).first).as_array(); };
  // Without arguments: ten issues of every project, newest first.
  json::array first = issues(3);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].at("no"), "ORB-12");
  // A negative limit reaches the list as a very large one; the sort word holds.
  json::array all = issues(4);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0].at("no"), "ORB-1");
  // Conditions given as an object rather than a text are ignored; a decimal
  // number is cut to an integer.
  EXPECT_EQ(issues(5).size(), 2u);
  EXPECT_EQ(answers[6].at("error").at("message"), R"(argument "issueId" is not an int)");
}

TEST(McpConfig, TheNetworkListensOnLoopbackUnlessConfigured) {
  Server saved = GlobalConfig;
  GlobalConfig.Mcp = {};
  mcp::NetworkOptions defaults = mcp::ConfiguredNetworkOptions();
  EXPECT_EQ(defaults.transport, "sse");
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8080);
  GlobalConfig.Mcp.TransportType = "http";
  GlobalConfig.Mcp.Port = 9191;
  GlobalConfig.Mcp.Host = "0.0.0.0";
  mcp::NetworkOptions set = mcp::ConfiguredNetworkOptions();
  EXPECT_EQ(set.transport, "http");
  EXPECT_EQ(set.host, "0.0.0.0");
  EXPECT_EQ(set.port, 9191);
  GlobalConfig = saved;
}

TEST_F(McpServerTest, SseTransportAnswersOnTheStreamBehindTheAccessCheck) {
  EXPECT_FALSE(mcp::StartMcpNetwork({"SSE", "127.0.0.1", 0}));  // only the exact lower-case words
  EXPECT_EQ(mcp::McpNetworkPort(), 0);
  ASSERT_TRUE(mcp::StartMcpNetwork({"sse", "127.0.0.1", 0}));
  unsigned short port = mcp::McpNetworkPort();
  ASSERT_NE(port, 0);

  // The stream opens only for the holder of the token (the refusals of its
  // opening are in the hostile call tests).
  SetSetting("ai_mcp_auth_token", "s3cret-token");
  EventStreamReader stream(port, "/sse", "Bearer s3cret-token");
  std::string endpoint = stream.Next("endpoint");
  ASSERT_EQ(endpoint.rfind("/message?sessionId=", 0), 0u) << endpoint;
  webtest::HttpClient client(port);
  client.SetTimeout(std::chrono::seconds(10));
  auto post = [&](const std::string& body, const std::string& authorization = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    webtest::HttpResponse r = client.Send("POST", endpoint, headers, body);
    EXPECT_EQ(r.status, 202) << r.body;
    return r.status == 202 && body.find("\"id\"") != std::string::npos ? json::parse(stream.Next("message")) : json::value();
  };

  json::value init = post(kInitialize);
  EXPECT_EQ(init.at("result").at("serverInfo").at("version"), "4.0.17");
  post(kInitialized);
  EXPECT_EQ(post(Request(2, "tools/list")).at("result").at("tools").as_array().size(), 8u);
  const std::string byName = ToolCall(3, "GetProjectByName", R"({"name":"Orbit"})");

  // Switched off (the seed): every call is refused, the list is still served.
  EXPECT_EQ(ToolText(post(byName, "Bearer anything")), std::make_pair(std::string("Mcp server is not enabled"), true));
  SetSetting("ai_enable_mcp_server", "1");
  // Switched on, the token taken away after the stream opened: still refused,
  // with or without a header.
  SetSetting("ai_mcp_auth_token", "");
  EXPECT_EQ(ToolText(post(byName)).first, "Mcp server token is not set");
  EXPECT_EQ(ToolText(post(byName, "Bearer ")).first, "Mcp server token is not set");
  SetSetting("ai_mcp_auth_token", "s3cret-token");
  EXPECT_EQ(ToolText(post(byName)), std::make_pair(std::string("unauthorized"), true));
  EXPECT_EQ(ToolText(post(byName, "Bearer ")).first, "unauthorized");  // the scheme word alone
  EXPECT_EQ(ToolText(post(byName, "Bearer s3cret-tokeN")).first, "token not match");
  EXPECT_EQ(ToolText(post(byName, "Bearer s3cret-token-and-more")).first, "token not match");
  auto [project, error] = ToolText(post(byName, "Bearer s3cret-token"));
  EXPECT_FALSE(error);
  EXPECT_EQ(json::parse(project).at("key"), "ORB");
  EXPECT_EQ(post(ToolCall(4, "NoSuchTool", "{}"), "Bearer s3cret-token").at("error").at("code"), -32602);
  EXPECT_EQ(post(Request(5, "no/such/method")).at("error").at("code"), -32601);

  EXPECT_EQ(client.Send("POST", "/message?sessionId=unknown", {}, kInitialize).status, 404);
  EXPECT_EQ(client.Send("POST", "/message", {}, kInitialize).status, 400);
  webtest::HttpResponse other = client.Get("/mcp");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "404 page not found");

  // Stopping ends the open event stream.
  mcp::StopMcpNetwork();
  EXPECT_TRUE(stream.Ends());
  EXPECT_EQ(mcp::McpNetworkPort(), 0);
}

TEST_F(McpServerTest, StreamableHttpKeepsSessionsAndChecksEveryCall) {
  ASSERT_TRUE(mcp::StartMcpNetwork({"http", "127.0.0.1", 0}));
  webtest::HttpClient client(mcp::McpNetworkPort());
  client.SetTimeout(std::chrono::seconds(10));
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  webtest::HttpResponse init = client.Send("POST", "/mcp", {{"Content-Type", "application/json"}}, kInitialize);
  ASSERT_EQ(init.status, 200) << init.body;
  std::string session(init.headers.Get("Mcp-Session-Id"));
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(json::parse(init.body).at("result").at("protocolVersion"), "2024-11-05");

  auto send = [&](const std::string& body, const std::string& authorization = "") {
    HeaderList headers{{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}};
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return client.Send("POST", "/mcp", headers, body);
  };
  EXPECT_EQ(send(kInitialized).status, 202);
  EXPECT_EQ(client.Send("POST", "/mcp", {{"Content-Type", "application/json"}}, Request(2, "ping")).status, 400);
  EXPECT_EQ(client.Send("POST", "/mcp", {{"Mcp-Session-Id", "nope"}}, Request(2, "ping")).status, 404);

  const std::string dict = ToolCall(3, "GetProjectDictData", R"({"projectId":)" + std::to_string(project_) + "}");
  auto tool = [&](const std::string& authorization) { return ToolText(json::parse(send(dict, authorization).body)); };
  EXPECT_EQ(tool("Bearer x").first, "Mcp server is not enabled");
  SetSetting("ai_enable_mcp_server", "1");
  EXPECT_EQ(tool("").first, "Mcp server token is not set");
  SetSetting("ai_mcp_auth_token", "s3cret-token");
  EXPECT_EQ(tool("").first, "unauthorized");
  EXPECT_EQ(tool("Bearer wrong").first, "token not match");
  auto [data, error] = tool("Bearer s3cret-token");
  EXPECT_FALSE(error);
  EXPECT_TRUE(json::parse(data).at("members").is_array()) << data;
  // The setting is read on every call: taking the token away refuses again.
  SetSetting("ai_mcp_auth_token", "");
  EXPECT_EQ(tool("Bearer s3cret-token").first, "Mcp server token is not set");

  json::value unknown = json::parse(send(ToolCall(4, "NoSuchTool", "{}"), "Bearer s3cret-token").body);
  EXPECT_EQ(unknown.at("error").at("code"), -32602);
  EXPECT_EQ(json::parse(send(Request(5, "no/such/method")).body).at("error").at("code"), -32601);

  EXPECT_EQ(client.Get("/mcp").status, 405);
  EXPECT_EQ(client.Send("DELETE", "/mcp", {{"Mcp-Session-Id", session}}).status, 200);
  EXPECT_EQ(send(Request(6, "ping")).status, 404);
}

TEST(McpToken, TheSchemeWordIsCutOff) {
  EXPECT_EQ(mcp::PresentedToken("Bearer abc"), "abc");
  EXPECT_EQ(mcp::PresentedToken("Bearer "), std::nullopt);
  EXPECT_EQ(mcp::PresentedToken(""), std::nullopt);
  EXPECT_EQ(mcp::PresentedToken("Token  x"), "x");  // the seven characters are not compared
}

}  // namespace
}  // namespace morvane::test
