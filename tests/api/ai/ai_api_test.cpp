// The assistant over HTTP against the fake model service: a streamed chat
// with one tool call over a fixture project (the exact event bytes, what the
// model was sent, what was stored), what a user outside the project gets
// through the tools and the system data, each way the model can fail, and the
// session endpoints.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>

#include "global/database.hpp"
#include "records/ai.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "service/ai/chat.hpp"
#include "service/ai/tools.hpp"
#include "support/api/api_test.hpp"
#include "support/fake_model.hpp"

namespace morvane::test {
namespace {

namespace json = boost::json;
using Kind = FakeModelReply::Kind;

// Runs the chat routes through ApiTest's HTTP calls while FakeModel plays the model from a queue
// of scripted replies. Chat posts one message and waits for the producers, and a test then reads
// up to three places: the event bytes of the answer, the requests the fake recorded, and the rows
// of the chat tables. A reply has to be scripted before the call that uses it. The fake keeps its
// requests for the whole test, so the request indexes count across calls. The last test leaves
// HTTP out and calls the tools directly.
std::string Event(const std::string& json_data) { return "event:MessageContent\ndata:" + json_data + "\n\n"; }

class AiApi : public ApiTest {
 protected:
  // Seeds one project with one issue, two users of whom ada alone is a member, and the model that
  // chats use by default. The base runs first because everything after it writes to the database
  // it prepares.
  void SetUp() override {
    ApiTest::SetUp();
    // Short limits, so that the Slow reply of the failure test, held back for 3500 ms, runs out
    // within the test.
    service::ai::SetDefaultModelTimeouts(2000, 2);
    model::Project p;
    p.Name = "Orbit Tracker";
    p.Key = "ORB";
    p.Archived = 2;
    ASSERT_FALSE(GlobalDB->Insert(p));
    project_ = p.ID;
    ada_ = AddUser("ada").ID;
    bob_ = AddUser("bob").ID;
    // This row is what makes ada a member. Bob gets none, and the tests of what an outsider sees
    // rest on that difference.
    model::ProjectUserRole r;
    r.ProjectID = project_;
    r.UserID = ada_;
    r.RoleID = 1;
    ASSERT_FALSE(GlobalDB->Insert(r));
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project_);
    // The tests search the tool answers for this text: found, the tool read the issue; absent, it
    // kept the issue back.
    issue.Summary = "Telemetry drops at apogee";
    issue.NO = "ORB-1";
    ASSERT_FALSE(GlobalDB->Insert(issue));
    issue_ = issue.ID;
    model::AiModel m;
    m.Name = "m1";
    m.Protocol = "openai";
    m.BaseUrl = fake_.BaseUrl();
    // A value that occurs nowhere else, so finding it in an answer proves that the key leaked.
    m.ApiKey = "sk-never-shown";
    ASSERT_FALSE(GlobalDB->Insert(m));
    // A chat whose body has no model_id uses the model this setting names.
    Sql("UPDATE main_setting SET value = '" + std::to_string(m.ID) + "' WHERE `key` = 'ai_text_model_id'");
    ReloadCaches();
  }
  // A producer can still be storing its answer when the HTTP call is over, so it has to end before
  // the base takes the database away.
  void TearDown() override {
    service::ai::WaitForProducers();
    ApiTest::TearDown();
  }

  // Posts one user message. The text goes into the JSON unescaped, so it must hold no quote or
  // backslash, and extra must begin with a comma, as in ,"model_id":5. Waiting for the producers
  // before returning means that the stored rows and the fake's requests are complete when the
  // caller reads them.
  ApiResponse Chat(const std::string& token, const std::string& session, const std::string& text,
                   const std::string& extra = "") {
    std::string body = R"({"project_id":)" + std::to_string(project_) + R"(,"messages":[{"content":")" + text +
                       R"(","role":"user"}],"session_id":")" + session + R"(","generate_type":"text")" + extra + "}";
    ApiResponse r = Call("POST", "/api/v2/ai/text/stream", token, body);
    service::ai::WaitForProducers();
    return r;
  }

  // The texts of the messages of one request to the model, by role.
  static std::vector<std::pair<std::string, std::string>> Sent(const FakeModelRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : r.json.at("messages").as_array()) {
      const auto& c = m.at("content");
      // A content that is not a string becomes an empty text instead of an exception, so the
      // positions still match those in the request.
      out.emplace_back(std::string(m.at("role").as_string()), c.is_string() ? std::string(c.as_string()) : "");
    }
    return out;
  }

  // Built with the fixture, before SetUp runs, because the model row stores its address.
  FakeModel fake_;
  std::uint64_t project_ = 0, ada_ = 0, bob_ = 0, issue_ = 0;
};

// A tool call costs one more request to the model, which fixes the indexes used below: ada's first
// chat makes requests 0 and 1, her second makes 2, bob's first makes 3 and 4, and his second 5 and
// 6.
TEST_F(AiApi, StreamedChatWithToolCallIsStoredAndKeptFromOutsiders) {
  std::string ada = SignIn("ada");
  // The first reply asks for a tool, so the service runs it and sends its answer in a second
  // request; the text reply then ends the exchange.
  fake_.Script(FakeModelReply::Tool("GetIssueById", R"({"issueId":)" + std::to_string(issue_) + "}"));
  fake_.Script(FakeModelReply::Text({"Issue ", "<b>found</b>"}));
  ApiResponse r = Chat(ada, "S1", "what about ORB-1?", R"(,"is_allow_submit_data":true)");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.body, Event(R"({"content":"Issue "})") + Event(R"({"content":"\u003cb\u003efound\u003c/b\u003e"})") +
                        Event(R"({"content":"[DONE]"})"));

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-never-shown");
  auto first = Sent(requests[0]);
  // The new message goes out twice, followed by the system data: user, user, system.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>{"user", "what about ORB-1?"}));
  EXPECT_EQ(first[1], first[0]);
  EXPECT_EQ(first[2].first, "system");
  EXPECT_NE(first[2].second.find("Orbit Tracker"), std::string::npos);  // the member's system data
  EXPECT_EQ(requests[0].json.at("tools").as_array().size(), 8u);
  auto second = requests[1].json.at("messages").as_array();
  // Three messages have grown to six. Index 3 is the model's tool call and index 4 the tool's
  // answer, and the later checks of tool answers count on the same places.
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[3].at("tool_calls").as_array()[0].at("function").at("name"), "GetIssueById");
  EXPECT_EQ(second[4].at("role"), "tool");
  EXPECT_NE(std::string(second[4].at("content").as_string()).find("Telemetry drops at apogee"), std::string::npos);

  // Folds the rows into one text, so a single comparison covers their number, order, roles and
  // statuses. Two rows are expected: the tool call and its answer are not stored as messages.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(CONCAT(role,':',status,':',content) ORDER BY id SEPARATOR '|') FROM "
                  "ai_chat_message WHERE session_id = 'S1'"),
            "human:local:what about ORB-1?|ai:success:Issue <b>found</b>");

  // A second exchange reads the history in order.
  fake_.Script(FakeModelReply::Text({"again"}));
  Chat(ada, "S1", "and now?");
  auto third = Sent(fake_.Requests().at(2));
  // The two stored messages of the first exchange come before the usual three: 2 + 3 = 5.
  ASSERT_EQ(third.size(), 5u);
  EXPECT_EQ(third[0].second, "what about ORB-1?");
  EXPECT_EQ(third[1], (std::pair<std::string, std::string>{"assistant", "Issue <b>found</b>"}));

  // Bob is no member: the tool refuses the issue and his system data names no project.
  std::string bob = SignIn("bob");
  // The same call with the same issue as ada's, so membership is the one thing that can change the
  // tool's answer.
  fake_.Script(FakeModelReply::Tool("GetIssueById", R"({"issueId":)" + std::to_string(issue_) + "}"));
  fake_.Script(FakeModelReply::Text({"nothing"}));
  ApiResponse rb = Chat(bob, "S2", "what about ORB-1?", R"(,"is_allow_submit_data":true)");
  EXPECT_EQ(rb.body, Event(R"({"content":"nothing"})") + Event(R"({"content":"[DONE]"})"));
  auto br = fake_.Requests();
  // The system data is the last message of a first request, hence back().
  EXPECT_EQ(Sent(br.at(3)).back().second.find("Orbit Tracker"), std::string::npos);
  std::string tool_answer(br.at(4).json.at("messages").as_array()[4].at("content").as_string());
  EXPECT_EQ(tool_answer.find("Telemetry"), std::string::npos);
  fake_.Script(FakeModelReply::Tool("GetProjectByName", R"({"name":"Orbit"})"));
  fake_.Script(FakeModelReply::Text({"none"}));
  Chat(bob, "S2", "which projects?");
  // The tool's answer has moved from index 4 to 6, because the two stored messages of bob's first
  // exchange now come first.
  std::string project_answer(fake_.Requests().at(6).json.at("messages").as_array().at(6).at("content").as_string());
  EXPECT_EQ(project_answer.find("Orbit"), std::string::npos);
  // A project that bob may not see is answered as an empty record with id 0.
  EXPECT_NE(project_answer.find("\"id\":0"), std::string::npos);

  // Sessions: each user sees and changes only their own.
  ApiResponse list = Get("/api/v2/ai/sessions", ada);
  ASSERT_EQ(list.ret(), 200) << list.body;
  // Bob's S2 exists by now as well, so a list of one shows that the sessions are filtered by user.
  ASSERT_EQ(list.data().as_array().size(), 1u);
  EXPECT_EQ(list.data().as_array()[0].at("label"), "what about ORB-1?");
  EXPECT_EQ(list.data().as_array()[0].at("group"), "Today") << list.body;
  // Another user's session is answered as a missing one; the chat refuses it,
  // since a second session under its identifier would mix the users' messages.
  EXPECT_EQ(Call("PATCH", "/api/v2/ai/session", bob, R"({"name":"mine","session_id":"S1"})").msg(),
            "Invalid parameter:session not found");
  EXPECT_EQ(Get("/api/v2/ai/session/messages/S1", bob).data(), json::array{});
  EXPECT_EQ(Chat(bob, "S1", "hijack").status, 403);
  EXPECT_EQ(Call("DELETE", "/api/v2/ai/session/S1", bob).msg(), "Invalid parameter:session not found");
  ApiResponse renamed = Call("PATCH", "/api/v2/ai/session", ada, R"({"name":"Orbit chat","session_id":"S1"})");
  EXPECT_EQ(renamed.data(), 1) << renamed.body;
  EXPECT_EQ(Call("PATCH", "/api/v2/ai/session", ada, R"({"name":"","session_id":"S1"})").ret(), 500);
  // Still the name from the accepted change: the empty name before it was refused and left the
  // label alone.
  EXPECT_EQ(Get("/api/v2/ai/sessions", ada).data().as_array()[0].at("label"), "Orbit chat");
  ApiResponse messages = Get("/api/v2/ai/session/messages/S1", ada);
  // Two exchanges of two messages each. The refused chat from bob added none.
  EXPECT_EQ(messages.data().as_array().size(), 4u) << messages.body;
  EXPECT_EQ(Get("/api/v2/ai/session/messages/NOPE", ada).data(), json::array{});
  // A message delete that fails fails the whole delete: the session stays with its messages.
  Sql("CREATE TRIGGER keep_messages BEFORE DELETE ON ai_chat_message FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'messages are kept'");
  ApiResponse refused = Call("DELETE", "/api/v2/ai/session/S1", ada);
  EXPECT_EQ(refused.ret(), 500) << refused.body;
  // The trigger's own text has to come through, which shows that the failure came from the message
  // delete and not from an earlier check.
  EXPECT_NE(refused.msg().find("messages are kept"), std::string::npos) << refused.body;
  // Both tables are counted because a half-done delete would show in just one of them.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_chat_session WHERE session_id = 'S1'"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_chat_message WHERE session_id = 'S1'"), "4");
  // Without this the delete that follows would fail as well.
  Sql("DROP TRIGGER keep_messages");
  ApiResponse deleted = Call("DELETE", "/api/v2/ai/session/S1", ada);
  EXPECT_EQ(deleted.data(), 1) << deleted.body;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_chat_message WHERE session_id = 'S1'"), "0");

  // No answer carries the model's key.
  ApiResponse models = Get("/api/v2/ai/models", ada);
  ASSERT_EQ(models.ret(), 200);
  // The field stays in the answer with an empty value, whereas the settings answer below drops its
  // token's field altogether.
  EXPECT_EQ(models.data().as_array()[0].at("api_key"), "");
  EXPECT_EQ(models.data().as_array()[0].at("is_text_model_default"), 1);
  ApiResponse settings = Get("/api/v2/ai/settings", ada);
  EXPECT_FALSE(settings.data().as_object().contains("ai_mcp_auth_token"));
  EXPECT_TRUE(settings.data().as_object().contains("ai_max_tokens"));
  // Searches the raw bodies, so the key is found under whatever field name it might appear, in the
  // chat's event stream too.
  for (const auto* body : {&r.body, &models.body, &settings.body}) {
    EXPECT_EQ(body->find("sk-never-shown"), std::string::npos);
  }
}

// Each case scripts its replies, chats in a session of its own (F1, F2 and so on) and checks the
// last event and the status left on the user's message. That status stays "local" when the answer
// completes and turns to "error" when it does not.
TEST_F(AiApi, FailuresEndTheStreamWithAnErrorEvent) {
  std::string ada = SignIn("ada");
  struct Case {
    std::vector<FakeModelReply> replies;
    // The tail of the last event without its two closing newlines.
    std::string ends_with;
    std::string status;  // of the stored message of the user
  };
  FakeModelReply slow = FakeModelReply::Text({"late"});
  slow.kind = Kind::Slow;
  slow.delay_ms = 3500;
  // The fourth and fifth cases send the same text and differ in whether the stream ends properly.
  // In the last two, an unknown tool or bad arguments do not end the chat: the model is asked
  // again, and the second reply decides how it ends.
  std::vector<Case> cases = {
      {{FakeModelReply::Of(Kind::Status)}, "model overloaded]\"}", "error"},
      {{slow}, "seconds]\"}", "error"},
      {{FakeModelReply::Of(Kind::Malformed)}, "]\"}", "error"},
      {{FakeModelReply::Text({"half"})}, "[DONE]\"}", "local"},
      {{[] { auto r = FakeModelReply::Text({"half"}); r.kind = Kind::CloseMidStream; return r; }()},
       "the answer ended]\"}",
       "error"},
      {{FakeModelReply::Tool("Nope", "{}"), FakeModelReply::Text({"fine"})}, "[DONE]\"}", "local"},
      {{FakeModelReply::Tool("GetIssues", R"({"projectId":"x"})"), FakeModelReply::Of(Kind::Status)},
       "model overloaded]\"}",
       "error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& reply : c.replies) fake_.Script(reply);
    std::string session = "F" + std::to_string(++n);
    ApiResponse r = Chat(ada, session, "q" + std::to_string(n));
    // A model failure still answers 200, because the error travels as an event inside the stream.
    ASSERT_EQ(r.status, 200) << n;
    // The 2 stands for the blank line that closes an event. For [DONE]"} with its 8 characters,
    // the last 10 characters of the body are compared. The body must be at least that long.
    EXPECT_EQ(r.body.substr(r.body.size() - c.ends_with.size() - 2), c.ends_with + "\n\n") << n << r.body;
    if (c.ends_with != "[DONE]\"}") {
      EXPECT_NE(r.body.find("[ERROR"), std::string::npos) << n;
    }
    EXPECT_EQ(Query("SELECT status FROM ai_chat_message WHERE role = 'human' AND session_id = '" + session + "'"),
              c.status)
        << n;
  }
  // One request per reply: the five cases with a single reply take indexes 0 to 4, the unknown
  // tool takes 5 and 6, and the bad arguments take 7 and 8. The second request of each pair holds
  // the tool's answer at index 4.
  auto requests = fake_.Requests();
  // The unknown tool and the malformed arguments reach the model as texts.
  EXPECT_EQ(requests.at(6).json.at("messages").as_array().at(4).at("content"), "Nope not found");
  EXPECT_NE(requests.at(8).json.at("messages").as_array().at(4).at("content"), "");

  // Chart mode sends the whole answer as one event; tools off sends none,
  // and a temperature of 0 sends no temperature.
  Sql("UPDATE main_setting SET value = '2' WHERE `key` = 'ai_allow_function_call'");
  Sql("UPDATE main_setting SET value = '0' WHERE `key` = 'ai_temperature'");
  // Two pieces, so that the single event expected below proves they were joined before sending.
  fake_.Script(FakeModelReply::Text({"```chart ", "{}```"}));
  ApiResponse chart = Call("POST", "/api/v2/ai/text/stream", ada,
                           R"({"messages":[{"content":"draw"}],"session_id":"C1","generate_type":"chart"})");
  service::ai::WaitForProducers();
  EXPECT_EQ(chart.body, Event(R"({"content":"```chart {}```"})") + Event(R"({"content":"[DONE]"})"));
  auto chart_sent = fake_.Requests().back().json.as_object();
  EXPECT_FALSE(chart_sent.contains("tools"));
  EXPECT_FALSE(chart_sent.contains("temperature"));
  // With "ai_max_length" not yet changed by this test, the limit is the 4096 of "ai_max_tokens".
  // Below, the smaller of 4096 and 100 is sent.
  EXPECT_EQ(chart_sent.at("max_tokens"), 4096);
  // "ai_max_length" limits the answer as well, where it is the smaller limit.
  Sql("UPDATE main_setting SET value = '100' WHERE `key` = 'ai_max_length'");
  // No reply is scripted for this chat, since the check looks at the recorded request and not at
  // the answer.
  Chat(ada, "C2", "briefly");
  EXPECT_EQ(fake_.Requests().back().json.at("max_tokens"), 100);
  Sql("UPDATE main_setting SET value = '0' WHERE `key` = 'ai_max_length'");

  // A long first message still gives its chat a session, named by its first 64 characters.
  std::string long_text;
  // 30 times 3 characters make 90 characters but 120 bytes in UTF-8. A cut at 64 bytes would leave
  // 48 characters, so the expected 64 shows that characters are counted.
  for (int i = 0; i < 30; ++i) long_text += "äbc";
  Chat(ada, "LONG", long_text);
  EXPECT_EQ(Query("SELECT CHAR_LENGTH(name) FROM ai_chat_session WHERE session_id = 'LONG'"), "64");

  // Errors found before the stream begins come back as plain JSON with an HTTP status of their
  // own, unlike the error events above.
  ApiResponse bad = Call("POST", "/api/v2/ai/text/stream", ada, "not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"messages parameter is required"})");
  // One empty content is enough to refuse the request, although the second message has text.
  EXPECT_EQ(Call("POST", "/api/v2/ai/text/stream", ada, R"({"messages":[{"content":""},{"content":"x"}]})").body,
            R"({"error":"content parameter is required"})");
  ApiResponse missing = Call("POST", "/api/v2/ai/text/stream", ada, R"({"model_id":999,"messages":[{"content":"x"}]})");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"model not found"})");
}

// Uses two more fakes beside the fixture's: one speaks the Ollama protocol, for the stored model
// and two demo routes, and the other stands behind the demo chat. The demo routes take their
// addresses and key from environment variables, which belong to the whole process and are
// therefore removed at the end.
TEST_F(AiApi, OllamaModelsAndTheDemoEndpoints) {
  FakeModel ollama(FakeModel::Protocol::Ollama);
  FakeModel remote;
  model::AiModel local;
  local.Name = "llama";
  local.Protocol = "ollama";
  local.BaseUrl = ollama.BaseUrl();
  ASSERT_FALSE(GlobalDB->Insert(local));
  model::AiModel other;
  other.Name = "claude";
  other.Protocol = "anthropic";
  ASSERT_FALSE(GlobalDB->Insert(other));
  ::setenv("MORVANE_DEMO_OLLAMA_URL", ollama.BaseUrl().c_str(), 1);
  ::setenv("MORVANE_DEMO_CHAT_URL", remote.BaseUrl().c_str(), 1);
  ::setenv("MORVANE_DEMO_CHAT_KEY", "demo-key", 1);
  std::string ada = SignIn("ada");

  ollama.Script(FakeModelReply::Tool("GetProjectByNo", R"({"no":"ORB"})"));
  ollama.Script(FakeModelReply::Text({"local ", "answer"}));
  Sql("UPDATE main_setting SET value = '50' WHERE `key` = 'ai_max_length'");
  // A model_id in the body overrides the default model of the settings, so this chat reaches the
  // Ollama fake.
  ApiResponse r = Chat(ada, "L1", "hi", R"(,"model_id":)" + std::to_string(local.ID));
  // The client gets the same event format whatever protocol the model speaks.
  EXPECT_EQ(r.body, Event(R"({"content":"local "})") + Event(R"({"content":"answer"})") + Event(R"({"content":"[DONE]"})"));
  auto sent = ollama.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json.at("model"), "llama");
  // The smaller of "ai_max_tokens" (4096) and "ai_max_length" is the answer's limit.
  EXPECT_EQ(sent[0].json.at("options").at("num_predict"), 50) << sent[0].body;
  Sql("UPDATE main_setting SET value = '0' WHERE `key` = 'ai_max_length'");
  // Index 4 is the tool's answer here too, so the tool loop works over this protocol as it does
  // over the other.
  EXPECT_NE(std::string(sent[1].json.at("messages").as_array().at(4).at("content").as_string()).find("Orbit Tracker"),
            std::string::npos);
  // The row exists, but its protocol is refused with the same text as a missing model.
  ApiResponse refused = Chat(ada, "L2", "hi", R"(,"model_id":)" + std::to_string(other.ID));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"model not found"})");
  // The session is stored before the model is looked up, so it remains although the chat was
  // refused.
  EXPECT_EQ(Query("SELECT name FROM ai_chat_session WHERE session_id = 'L2'"), "hi");

  ollama.Script(FakeModelReply::Text({"a", "b"}));
  ApiResponse demo = Call("POST", "/api/v2/ai/ollama/stream", ada, R"({"messages":[{"content":"plan"}]})");
  // This route names its events differently and sends no closing [DONE] event.
  EXPECT_EQ(demo.body, "event:message\ndata:{\"content\":\"a\"}\n\nevent:message\ndata:{\"content\":\"b\"}\n\n");
  // Index 2, after the two requests of the chat above.
  auto demo_sent = ollama.Requests().at(2).json;
  // The demo route sends a fixed model name, not that of a stored model, and puts a text of its
  // own before the caller's message.
  EXPECT_EQ(demo_sent.at("model"), "deepseek-r1:latest");
  EXPECT_EQ(demo_sent.at("messages").as_array()[0].at("content"), "你是全能的项目管理大师.");
  EXPECT_EQ(Call("POST", "/api/v2/ai/ollama/stream", ada, R"({"messages":[]})").status, 400);

  ollama.Script(FakeModelReply::Text({"done"}));
  // The content is read from the query string. The same content in a JSON body is answered with
  // 400 below.
  ApiResponse completion = Call("POST", "/api/v2/ai/text/completion?content=hello", ada);
  ASSERT_EQ(completion.ret(), 200) << completion.body;
  EXPECT_EQ(completion.data().at("Choices").as_array()[0].at("Content"), "done");
  EXPECT_EQ(Call("POST", "/api/v2/ai/text/completion", ada, R"({"content":"hello"})").status, 400);

  remote.Script(FakeModelReply::Text({"Neil Armstrong"}));
  ApiResponse moon = Call("POST", "/api/v2/ai/openai/chat", ada);
  ASSERT_EQ(moon.ret(), 200) << moon.body;
  // The fake sends the whole text although it was given the stop word, so the service itself cuts
  // the answer there and keeps the space before it.
  EXPECT_EQ(moon.data(), "Neil ");
  EXPECT_EQ(remote.Requests().at(0).Header("Authorization"), "Bearer demo-key");
  EXPECT_EQ(remote.Requests().at(0).json.at("stop").as_array()[0], "Armstrong");
  remote.Script(FakeModelReply::Of(Kind::Status));
  EXPECT_EQ(Call("POST", "/api/v2/ai/openai/chat", ada).ret(), 500);
  ::unsetenv("MORVANE_DEMO_CHAT_KEY");
  EXPECT_EQ(Call("POST", "/api/v2/ai/openai/chat", ada).status, 500);
  ::unsetenv("MORVANE_DEMO_CHAT_URL");
  ::unsetenv("MORVANE_DEMO_OLLAMA_URL");
}

// Compares three callers: a member of one project, a user with no project, and the caller from
// GetAiToolByMcp(0), who sees both projects. Nobody has a role in the second project, so whatever
// the member or the stranger learns of it is an error.
TEST_F(AiApi, ToolsAnswerOnlyVisibleProjects) {
  model::Project p2;
  p2.Name = "Hidden Deck";
  p2.Key = "HID";
  p2.Archived = 2;
  ASSERT_FALSE(GlobalDB->Insert(p2));
  for (int i = 1; i <= 3; ++i) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(p2.ID);
    issue.Summary = "Hidden task " + std::to_string(i);
    issue.NO = "HID-" + std::to_string(i);
    // One issue differs in status, so the status condition below has exactly one match.
    issue.StatusKey = i == 1 ? "done" : "todo";
    ASSERT_FALSE(GlobalDB->Insert(issue));
  }
  // The new project was written past the service, so its caches are loaded again before the tools
  // read it.
  ReloadCaches();
  service::ai::AiTool member;
  member.UserId = ada_;
  // Built by hand, the tool knows just the projects listed here. The stranger's list stays empty.
  member.JoinedProjectIdArr = {project_};
  service::ai::AiTool stranger;
  stranger.UserId = bob_;
  service::ai::AiTool super = service::ai::GetAiToolByMcp(0);

  // Returns the number of issues, or -1 on an error, so that an empty result and a refused query
  // stay apart. A project of 0 means no particular project, and a limit of 0 does not cut the
  // result.
  auto count = [](const service::ai::AiTool& t, std::uint64_t project, const json::object& cond = {},
                  std::uint64_t limit = 0) {
    json::value out;
    utils::Error err = t.GetIssues("", project, cond, "summary", "ASC", limit, out);
    return err ? -1 : static_cast<int>(out.as_array().size());
  };
  EXPECT_EQ(count(member, 0), 1);
  EXPECT_EQ(count(member, p2.ID), 1);  // a project that is not visible narrows to the joined ones
  EXPECT_EQ(count(stranger, 0), 0);
  // The member's one issue and the three hidden ones.
  EXPECT_EQ(count(super, 0), 4);
  EXPECT_EQ(count(super, p2.ID), 3);
  EXPECT_EQ(count(super, p2.ID, {}, 2), 2);
  // A list matches any of its values: "done" finds HID-1 and "x" finds nothing. The unknown field
  // is ignored and does not fail the query.
  EXPECT_EQ(count(super, 0, json::object{{"status_key", json::array{"done", "x"}}, {"nope", 1}}), 1);
  // An empty list matches nothing, which differs from leaving the condition out. An object as the
  // value is an error.
  EXPECT_EQ(count(super, 0, json::object{{"status_key", json::array{}}}), 0);
  EXPECT_EQ(count(super, 0, json::object{{"status_key", json::object{}}}), -1);
  json::value list;
  // The sort field is accepted in capitals, and descending order puts task 3 first.
  ASSERT_FALSE(super.GetIssues("", p2.ID, {}, "SUMMARY", "DESC", 0, list));
  EXPECT_EQ(list.as_array()[0].at("summary"), "Hidden task 3");

  json::value found;
  EXPECT_TRUE(member.GetIssueByNo("HID-1", found));
  // Even when the lookup fails, the output is filled with an empty record of id 0.
  EXPECT_EQ(found.at("id"), 0);
  EXPECT_TRUE(stranger.GetIssueBySearch("task", found));
  // Three summaries match, yet a single issue comes back: the last one inserted.
  ASSERT_FALSE(super.GetIssueBySearch("Hidden", found));
  EXPECT_EQ(found.at("no"), "HID-3");

  EXPECT_EQ(member.GetProjectByName("Hidden").at("id"), 0);
  EXPECT_EQ(member.GetProjectByNo("HID").at("id"), 0);
  EXPECT_EQ(member.GetProjectById(p2.ID).at("id"), 0);
  // The members are null for a project the caller has not joined, so not even their number shows.
  EXPECT_TRUE(member.GetProjectDictData(p2.ID).at("members").is_null());
  // An empty name does not come back empty-handed: the member gets the one project they joined.
  EXPECT_EQ(member.GetProjectByName("").at("name"), "Orbit Tracker");
  EXPECT_EQ(super.GetProjectByNo("HID").at("name"), "Hidden Deck");
  json::value detail = member.GetProjectById(project_);
  EXPECT_EQ(detail.at("key"), "ORB");
  EXPECT_EQ(detail.at("user_roles").as_array().size(), 1u);

  std::string dict = service::ai::ModelJson(member.GetAiGlobalDictData());
  EXPECT_NE(dict.find("Orbit Tracker"), std::string::npos);
  EXPECT_EQ(dict.find("Hidden Deck"), std::string::npos);
  EXPECT_EQ(service::ai::ModelJson(stranger.GetAiGlobalDictData()).find("Orbit Tracker"), std::string::npos);

  // The tool list: eight tools, every parameter required.
  auto tools = service::ai::GetAvailableAiTools("en");
  ASSERT_EQ(tools.size(), 8u);
  EXPECT_EQ(tools[3].Name, "GetIssues");
  json::value schema = json::parse(tools[3].Parameters);
  // The same six inputs that GetIssues takes ahead of its output parameter.
  EXPECT_EQ(schema.at("required").as_array().size(), 6u);
  EXPECT_EQ(schema.at("properties").at("conditions").at("type"), "object");
  // Markdown only for the exact word.
  EXPECT_EQ(service::ai::GetFormatedToolCallResult(json::object{{"a", 1}}, "Markdown"), R"({"a":1})");
  EXPECT_EQ(service::ai::GetFormatedToolCallResult(json::object{{"a", 1}}, "markdown"), "# a\n\n1\n\n\n");
}

}  // namespace
}  // namespace morvane::test
