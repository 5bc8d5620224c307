// Requests of an ordinary account that would borrow the server's power or
// hold its slots: one table of hostile requests, each with its refusal (or
// safe answer) and the check that nothing was written or leaked, then the
// limits that need calls running side by side: model calls beyond a user's
// limit, an image task polled without a handler slot, the caps on websockets
// and refused websockets that hold no thread.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/planning_fixture.hpp"
#include "global/hub.hpp"
#include "mcp/server.hpp"
#include "records/ai.hpp"
#include "service/ai/chat.hpp"
#include "service/ai/text2image.hpp"
#include "service/shared/call_limit.hpp"
#include "service/mail/mail_queue.hpp"
#include "support/fake_image_service.hpp"
#include "support/fake_model.hpp"
#include "support/http_client.hpp"
#include "web/server.hpp"

namespace morvane::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The threads of this process (the server runs in it).
int ProcessThreads() {
  // Linux reports the thread count of the process in this file, on a line such as "Threads:", a
  // tab and "12".
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 only tests the start of the line. "Threads:" has 8 characters, so
    // substr(8) begins at the tab, which std::stoi skips as white space before it reads the 12.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  // Stands for a status that could not be read. The test that compares counts asserts a value
  // above 0 first, so two failed reads cannot pass as "no new threads".
  return -1;
}

// Points the server's text and image models at two fakes, so a test can script their replies and
// count the requests that reached them. Carol is added with PermProjectView alone in own_, as the
// member with few rights.
class HostileCalls : public PlanningApi {
 protected:
  // One handler slot: a call that held it would stall every other request.
  void ConfigureServer(web::ServerOptions& o) override {
    o.handler_threads = 1;
    // The limit test has up to three chats open at once, ada's two and bob's, which stays within
    // four.
    o.stream_threads = 4;
  }

  void SetUp() override {
    PlanningApi::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it is checked here
    // before more rows are written on top of a broken setup.
    if (HasFatalFailure()) return;
    service::ai::SetDefaultModelTimeouts(5000, 2);
    GlobalConfig.Text2Image.AllowPrivateHosts = true;
    // The row about bob's image task relies on the 3: it expects exactly three requests under
    // "/api/v1/tasks/".
    service::ai::SetAliWxPolling(std::chrono::milliseconds(1), 3);
    carol_ = AddUser("carol");
    AddMember(carol_, own_, {"PermProjectView"});
    carol_token_ = SignIn("carol");
    issue_ = Issue(own_, "Telemetry drops at apogee");

    model::AiModel m;
    m.Name = "m1";
    m.Protocol = "openai";
    m.BaseUrl = model_.BaseUrl();
    m.ApiKey = "sk-never-shown";
    // The insert comes before the setting, because the setting stores the id that m holds
    // afterwards. A returned error ends the setup.
    ASSERT_FALSE(GlobalDB->Insert(m));
    Sql("UPDATE main_setting SET value = '" + std::to_string(m.ID) + "' WHERE `key` = 'ai_text_model_id'");
    model::AiModel image;
    image.ProviderID = service::ai::kAliyunProviderId;
    image.Name = "wanx-v1";
    image.BaseUrl = images_.BaseUrl();
    image.ApiKey = "ak-image";
    image.GenerateType = "image";
    ASSERT_FALSE(GlobalDB->Insert(image));
    Sql("UPDATE main_setting SET value = '" + std::to_string(image.ID) + "' WHERE `key` = 'ai_text2pic_model_id'");
    // Both model settings are changed with plain SQL, so the reload follows the second one and
    // picks up both.
    ReloadCaches();
  }
  void TearDown() override {
    // A producer that outlived the test could still use the fake model or the database while they
    // are being taken down.
    service::ai::WaitForProducers();
    // The polling pace is shared by the whole process, so a slower one is set again here, or later
    // tests of other fixtures would poll every millisecond.
    service::ai::SetAliWxPolling(std::chrono::seconds(10), 20);
    mcp::StopMcpNetwork();
    ApiTest::TearDown();
  }

  // Session and text go into the JSON unescaped, so callers must pass values without quotes or
  // backslashes.
  std::string ChatBody(const std::string& session, const std::string& text) {
    return R"({"project_id":)" + S(own_) + R"(,"messages":[{"content":")" + text + R"(","role":"user"}],"session_id":")" +
           session + R"(","generate_type":"text"})";
  }
  ApiResponse Chat(const std::string& token, const std::string& session, const std::string& text) {
    ApiResponse r = Call("POST", "/api/v2/ai/text/stream", token, ChatBody(session, text));
    // Waiting here lets the caller check the tables and the model's requests once the chat has
    // finished its work, not halfway through it.
    service::ai::WaitForProducers();
    return r;
  }
  // A call on a connection of its own: for the calls that run side by side
  // with others (the fixture's client is one connection).
  ApiResponse Apart(const std::string& method, const std::string& target, const std::string& token,
                    const std::string& body) {
    webtest::HttpClient client(port());
    // Longer than the slowest calls planned here: a reply delayed by 1500 ms and a task polled 40
    // times at 20 ms.
    client.SetTimeout(20s);
    webtest::HttpResponse r = client.Send(method, target, {{"x-jwt", token}, {"Content-Type", "application/json"}}, body);
    ApiResponse out;
    out.status = r.status;
    out.headers = r.headers;
    out.body = r.body;
    // The error code keeps a body that is not JSON, such as a streamed chat, from throwing. The
    // text is then still in out.body, and out.json is left as it was.
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (!ec) out.json = std::move(v);
    return out;
  }
  // A websocket handshake sent as a plain request: the answer of a refusal.
  ApiResponse Handshake(const std::string& token) {
    // The caller has to fill a cap first: this reads an ordinary HTTP answer, whereas an accepted
    // upgrade would switch the connection to websocket frames.
    return Call("GET", "/ws?jwt=" + token, "", "", "",
                {{"Connection", "Upgrade"},
                 {"Upgrade", "websocket"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  }
  std::string Count(const std::string& table, const std::string& where = "1") {
    return Query("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  FakeModel model_;
  FakeImageService images_;
  model::User carol_;
  std::string carol_token_;
  std::uint64_t issue_ = 0;
};

TEST_F(HostileCalls, EachHostileRequestIsRefusedAndLeavesNoTrace) {
  // The text of issues that a backtracking pattern cannot match quickly.
  for (int i = 0; i < 8; ++i) Issue(own_, std::string(40, 'a') + "X");
  // The two pattern rows expect this limit in their message, so the value here and the text "time
  // limit of 300 ms" have to change together.
  GlobalDB->SetRegexpTimeLimit(300ms);
  // Both branches of (a|a) match the same letter, so each "a" doubles the ways to match. A summary
  // of 40 letters gives 2^40, about a million million, and the final "X" makes every one of them
  // fail.
  const std::string backtracking =
      R"([{"logic":"and","name":"summary","operator":"regexp","value":"^(a|a)*$","group":[]}])";

  // The request callback may prepare its own state, such as held slots or scripted replies. The
  // untouched callback runs last, after the answer has been checked.
  struct Row {
    const char* what;
    std::function<ApiResponse()> request;
    // Refusals come in two shapes in these rows: 401 or 429 both here and in "ret", or HTTP 200
    // with 500 in "ret".
    int status;         // the HTTP status
    std::int64_t ret;   // the envelope's "ret" (0: no envelope)
    std::string msg;    // a text the answer holds
    std::function<void()> untouched;  // nothing written, nothing leaked
  };
  // Six places suffice for the largest row, the one with six report calls. hold fills the first n
  // of them, so n must not exceed 6.
  std::optional<service::CallSlot> held[6];
  auto hold = [&](service::CallKind kind, std::uint64_t user, int n) {
    for (int i = 0; i < n; ++i) held[i] = service::TakeCallSlot(user, kind);
  };
  auto release = [&] {
    for (auto& h : held) h.reset();
  };
  const std::size_t model_calls = model_.Requests().size();
  const std::size_t task_calls = images_.Requests("/api/v1/").size();

  // The rows run in this order and share one server. Those that expect model_calls or task_calls
  // unchanged stand before the ones that add to these counts: bob's chat H2 reaches the model, and
  // his image in the last row reaches the image service. A new row that calls either service has
  // to respect this.
  const std::vector<Row> rows = {
      {"a chat while the user has two model calls running",
       [&] {
         hold(service::CallKind::kModel, ada_.ID, 2);
         ApiResponse r = Chat(ada_token_, "H1", "hello");
         // Given back before the answer is checked, or ada's later calls of the same kind would be
         // refused as well.
         release();
         return r;
       },
       429, 429, "You already have 2 such requests running",
       [&] {
         EXPECT_EQ(Count("ai_chat_session", "session_id = 'H1'"), "0");
         EXPECT_EQ(model_.Requests().size(), model_calls);
       }},
      {"an image while the user has two image calls running",
       [&] {
         hold(service::CallKind::kImage, ada_.ID, 2);
         ApiResponse r = Post("/api/v2/ai/text2image/aliwx", ada_token_, R"({"input":{"prompt":"a fox"}})");
         release();
         return r;
       },
       429, 429, "You already have 2 such requests running",
       [&] {
         EXPECT_EQ(Count("ai_text2_image"), "0");
         EXPECT_EQ(images_.Requests("/api/v1/").size(), task_calls);
       }},
      {"a report statement while the user has six report calls running",
       [&] {
         hold(service::CallKind::kReport, ada_.ID, 6);
         ApiResponse r = Ada("POST", "/api/v2/project/datasource/query/sql/" + S(own_), {{"sql", "SELECT 1 AS a"}});
         release();
         return r;
       },
       429, 429, "You already have 6 such requests running", [] {}},
      {"a route reached through an escaped path by a viewer (issue/%74est is issue/test)",
       [&] { return Get("/api/v2/issue/%74est?project_id=" + S(own_), carol_token_); }, 401, 401,
       "You do not have permission for this operation in the project", [] {}},
      {"a demonstration model route outside the dev and test environments",
       [&] {
         GlobalConfig.System.Env = "prod";
         ApiResponse r = Post("/api/v2/ai/openai/chat", ada_token_, "{}");
         // The environment is global, so it is set back before any check runs and the later rows
         // do not see "prod".
         GlobalConfig.System.Env = "dev";
         return r;
       },
       200, 500, "open only in the development and test environments",
       [&] { EXPECT_EQ(model_.Requests().size(), model_calls); }},
      {"a user administrator's chat whose tool reads an issue of a project he is no member of",
       [&] {
         GrantGlobalKeys(bob_, {"perm_global_manage_user"});
         // The fake model gives its scripted replies in turn: the first asks for the tool, the
         // second ends the chat. What the tool returned therefore travels in the second request,
         // and that is the one searched for the issue's summary.
         model_.Script(FakeModelReply::Tool("GetIssueById", R"({"issueId":)" + S(issue_) + "}"));
         model_.Script(FakeModelReply::Text({"nothing"}));
         return Chat(bob_token_, "H2", "what about it?");
       },
       200, 0, "nothing",
       [&] {
         auto sent = model_.Requests();
         // Without a second request the search below would prove nothing, because no tool result
         // would have been sent.
         ASSERT_GE(sent.size(), 2u);
         const json::array& messages = sent.back().json.at("messages").as_array();
         EXPECT_EQ(json::serialize(messages).find("Telemetry"), std::string::npos) << "the tool leaked the issue";
       }},
      {"an issue filter whose regular expression backtracks",
       [&] {
         return Get("/api/v2/issues?project_id=" + S(own_) + "&page=1&page_size=20&filters_json_raw=" +
                        service::QueryEscape(backtracking),
                    ada_token_);
       },
       200, 500, "time limit of 300 ms", [] {}},
      {"a board column whose regular expression backtracks",
       [&] {
         ApiResponse board = Ada("POST", "/api/v2/boards/" + S(own_),
                                 {{"name", "Patterns"}, {"project_id", own_}, {"range_type", "all"}, {"range_data", ""}});
         const std::string id = S(board.data().at("id").to_number<std::uint64_t>());
         // Creating the column with this filter has to succeed, since its id is needed next. The
         // time limit is expected from reading the column's issues.
         ApiResponse column = Ada("POST", "/api/v2/column/" + id + "?project_id=" + S(own_),
                                  {{"name", "Matching"},
                                   {"board_id", board.data().at("id")},
                                   {"filter", backtracking},
                                   {"order_by", "id"},
                                   {"sort", "asc"},
                                   {"on_column_id", 0},
                                   {"direction", ""}});
         return Get("/api/v2/column/issues/" + S(column.data().at("id").to_number<std::uint64_t>()) +
                        "?project_id=" + S(own_),
                    ada_token_);
       },
       200, 500, "time limit of 300 ms", [] {}},
      {"an image task query whose id carries a query and a path of the service",
       [&] { return Get("/api/v2/ai/text2image/query/aliwx/task-1%3Fx%3D1%23", ada_token_); }, 200, 500,
       "Invalid parameter",
       [&] { EXPECT_EQ(images_.Requests("/api/v1/").size(), task_calls); }},
      {"an image task query of a task another user started",
       [&] {
         // The answer to bob is not looked at. His submission gives task-1 an owner other than
         // ada, so her query names a task that exists.
         Post("/api/v2/ai/text2image/aliwx", bob_token_, R"({"input":{"prompt":"bob's"}})");
         return Get("/api/v2/ai/text2image/query/aliwx/task-1", ada_token_);
       },
       200, 500, "The data was not found",
       [&] {
         // Bob's submission polled its task; ada's query asked nothing more.
         EXPECT_EQ(images_.Requests("/api/v1/tasks/").size(), 3u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto start = std::chrono::steady_clock::now();
    ApiResponse r = row.request();
    // Far above the 300 ms limit, so a busy machine still passes, while a pattern that ran through
    // all its combinations would not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (row.ret != 0) {
      EXPECT_EQ(r.ret(), row.ret) << r.body;
    }
    // A streamed chat has no envelope, so for a "ret" of 0 the text is looked for in the whole
    // body instead of the message.
    EXPECT_NE((row.ret != 0 ? r.msg() : r.body).find(row.msg), std::string::npos) << r.body;
    row.untouched();
  }

  // A holder of "perm_global_manage_issue" does read every project.
  GrantGlobalKeys(carol_, {"perm_global_manage_issue"});
  const std::uint64_t theirs = Issue(other_, "Only in Other");
  model_.Script(FakeModelReply::Tool("GetIssueById", R"({"issueId":)" + S(theirs) + "}"));
  model_.Script(FakeModelReply::Text({"found"}));
  Chat(carol_token_, "H3", "and this one?");
  // The same tool does hand a summary to the model when the caller may read the project. This
  // confirms that the search for "Telemetry" above would have noticed a leak.
  EXPECT_NE(json::serialize(model_.Requests().back().json).find("Only in Other"), std::string::npos);
  // The caller's own task is asked about.
  images_.ScriptTask({"SUCCEEDED"});
  EXPECT_EQ(Get("/api/v2/ai/text2image/query/aliwx/task-1", bob_token_).ret(), 200);
}

TEST_F(HostileCalls, TheProtocolServerOpensAStreamOnlyWithItsToken) {
  // Port 0 lets the system choose a free port, which McpNetworkPort then reports. TearDown stops
  // this server.
  ASSERT_TRUE(mcp::StartMcpNetwork({"sse", "127.0.0.1", 0}));
  webtest::HttpClient client(mcp::McpNetworkPort());
  // An accepted event stream would stay open, so the timeout bounds the wait if a request is let
  // in by mistake.
  client.SetTimeout(5s);
  auto open = [&](const std::string& authorization) {
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "text/event-stream"}};
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return client.Send("GET", "/sse", headers);
  };
  // No token has been set yet, and even a filled header gets 401: a missing setting keeps the
  // stream closed instead of opening it to everyone.
  webtest::HttpResponse r = open("Bearer anything");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "Mcp server token is not set");
  Sql("UPDATE main_setting SET value = 's3cret-token' WHERE `key` = 'ai_mcp_auth_token'");
  // The last header differs from the token only in the case of its final letter, so a comparison
  // that ignores case would fail this test.
  for (const auto& [authorization, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"", "unauthorized"}, {"Bearer ", "unauthorized"}, {"Bearer s3cret-tokeN", "token not match"}}) {
    r = open(authorization);
    EXPECT_EQ(r.status, 401) << authorization;
    EXPECT_EQ(r.body, refusal) << authorization;
    EXPECT_EQ(r.body.find("endpoint"), std::string::npos) << "no session was announced";
  }
}

TEST_F(HostileCalls, ModelCallsBeyondTheUsersLimitAreRefusedWhileTwoRun) {
  FakeModelReply slow = FakeModelReply::Of(FakeModelReply::Kind::Slow);
  // The delay keeps both chats running while ada's third is sent. The reply is scripted twice,
  // once for each of them.
  slow.delay_ms = 1500;
  slow.chunks = {"late"};
  model_.Script(slow);
  model_.Script(slow);
  auto first = std::async(std::launch::async,
                          [&] { return Apart("POST", "/api/v2/ai/text/stream", ada_token_, ChatBody("L1", "one")); });
  auto second = std::async(std::launch::async,
                           [&] { return Apart("POST", "/api/v2/ai/text/stream", ada_token_, ChatBody("L2", "two")); });
  // A call started with std::async may not have reached the server yet. Waiting until the fake
  // model has seen both requests makes sure that the next chat really is the third. The deadline
  // ends the loop if one never arrives.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (model_.Requests().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model_.Requests().size(), 2u);

  // Two of ada's chats stream: her third is refused, bob's runs.
  ApiResponse third = Call("POST", "/api/v2/ai/text/stream", ada_token_, ChatBody("L3", "three"));
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.ret(), 429);
  EXPECT_EQ(third.msg(), "You already have 2 such requests running. Please wait until one of them has finished");
  EXPECT_EQ(Count("ai_chat_session", "session_id = 'L3'"), "0");
  EXPECT_EQ(Chat(bob_token_, "B1", "mine").status, 200);

  // get() blocks until the answer is complete, so after these two lines both streams have ended
  // and ada's fourth chat can find a free place.
  EXPECT_NE(first.get().body.find("late"), std::string::npos);
  EXPECT_NE(second.get().body.find("late"), std::string::npos);
  // The places are back once the streams end.
  EXPECT_EQ(Chat(ada_token_, "L4", "four").status, 200);
}

TEST_F(HostileCalls, AnImageTaskIsPolledWithoutHoldingTheHandlerSlot) {
  service::ai::SetAliWxPolling(std::chrono::milliseconds(20), 200);
  // Forty RUNNING answers 20 ms apart keep the task open for about 800 ms, well below the 200
  // polls allowed. The list has to be answered within that time.
  images_.ScriptTask(std::vector<std::string>(40, "RUNNING"));
  auto submitted = std::async(std::launch::async, [&] {
    return Apart("POST", "/api/v2/ai/text2image/aliwx", ada_token_, R"({"input":{"prompt":"a lighthouse"}})");
  });
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (images_.Requests("/api/v1/tasks/").size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(images_.Requests("/api/v1/tasks/").size(), 2u) << "the poll did not start";

  // The server's one handler slot answers other requests while the task is polled.
  ApiResponse list = Get("/api/v2/ai/text2image/images", bob_token_);
  EXPECT_EQ(list.ret(), 200) << list.body;
  // Waiting for 0 s only asks for the state: timeout means that the submission is still
  // unanswered. This needs std::launch::async, since a deferred call would report deferred
  // instead.
  EXPECT_EQ(submitted.wait_for(0s), std::future_status::timeout) << "the poll ended before the list was answered";

  images_.ScriptTask({"SUCCEEDED"});
  ApiResponse done = submitted.get();
  ASSERT_EQ(done.ret(), 200) << done.body;
  EXPECT_EQ(done.data().at("status"), "SUCCEEDED");
  EXPECT_EQ(Query("SELECT status FROM ai_text2_image WHERE prompt = 'a lighthouse'"), "SUCCEEDED");
}

TEST_F(HostileCalls, WebsocketsAreCappedPerUserAndInAll) {
  ASSERT_TRUE(GlobalHub);
  // Two connections per user and three in all. Ada's two reach the first cap, and bob's one brings
  // the total to 2 + 1 = 3, so carol is refused although she has none open.
  GlobalHub->SetCaps(2, 3);
  auto ada1 = std::make_unique<webtest::WsClient>(port(), "/ws?jwt=" + ada_token_);
  webtest::WsClient ada2(port(), "/ws?jwt=" + ada_token_);
  // The client may be connected before the hub has counted it, so the next handshake waits for the
  // count it depends on.
  ASSERT_TRUE(WaitForClients(2));

  ApiResponse refused = Handshake(ada_token_);
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(refused.ret(), 429);
  EXPECT_EQ(refused.msg(), "You already have 2 live connections open. Close a window of this site and try again");

  webtest::WsClient bob1(port(), "/ws?jwt=" + bob_token_);
  ASSERT_TRUE(WaitForClients(3));
  refused = Handshake(carol_token_);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.msg(), "The server has as many live connections open as it allows. Please try again later");
  EXPECT_TRUE(WaitForClients(3));

  // A connection that ends gives its place back.
  ada1.reset();
  ASSERT_TRUE(WaitForClients(2));
  std::unique_ptr<webtest::WsClient> carol;
  // A refused handshake makes the WsClient constructor throw, so a place that is not free yet
  // costs another try: up to 50, with 20 ms between them, about one second of pauses.
  for (int attempt = 0; attempt < 50 && !carol; ++attempt) {
    try {
      carol = std::make_unique<webtest::WsClient>(port(), "/ws?jwt=" + carol_token_);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // the reading task of ada's first is still ending
    }
  }
  ASSERT_TRUE(carol);
  EXPECT_TRUE(WaitForClients(3));
  // Shows that the connection which took the freed place is served, not merely counted.
  carol->SendText("ping");
  EXPECT_EQ(carol->Next(), "pong");
}

TEST_F(HostileCalls, RefusedWebsocketsGetTheirMessageAndHoldNoThread) {
  const int before = ProcessThreads();
  ASSERT_GT(before, 0);
  // Browsers that keep their end open after the refusal, not answering the
  // server's close.
  std::vector<std::unique_ptr<webtest::WsClient>> refused;
  for (int i = 0; i < 24; ++i) {
    // Odd numbers send a bad token and even ones none at all, twelve of each. The vector keeps
    // every client alive until the end of the test.
    refused.push_back(std::make_unique<webtest::WsClient>(port(), i % 2 ? "/ws?jwt=not-a-token" : "/ws"));
    // Unlike a refusal at a cap, which is a plain 429 answer, this one lets the handshake through
    // and sends its reason as a websocket message.
    EXPECT_EQ(refused.back()->Next(), R"({"action":"auth","type":"error","message":"jwt error"})") << i;
  }
  // A thread for each connection would add 24. The margin of 8 leaves room for threads that the
  // process starts for other work.
  EXPECT_LT(ProcessThreads() - before, 8) << "refused connections hold threads";
  EXPECT_EQ(GlobalHub->ClientCount(), 0u);
  // Each is closed by the server within its short wait for the close.
  for (auto& client : refused) {
    std::string more;
    // Nothing more may arrive within 4000 ms. closed() then tells a connection that has ended from
    // one that is merely silent.
    EXPECT_FALSE(client->Read(more, 4000));
    EXPECT_TRUE(client->closed());
  }
}

}  // namespace
}  // namespace morvane::test
