// The two model clients against the fake model service: streamed text, a tool
// call that arrives in pieces, and each way a service can fail (an error
// status, a pause longer than the limit, text that is no JSON, a close before
// the end, an answer without choices), plus what a request carries.

#include "service/ai/llm.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>

#include "global/config.hpp"
#include "support/fake_model.hpp"
#include "support/fake_peer.hpp"

namespace morvane::test {
namespace {

using service::ai::CallOptions;
using service::ai::ChatMessage;
using service::ai::ChatReply;
using service::ai::ClientConfig;
using service::ai::ModelClient;
using Kind = FakeModelReply::Kind;

// Builds a client for the fake service and reports a failed construction here. The pause limit of
// 1 second is what the 2500 ms delay in the failure cases exceeds.
std::unique_ptr<ModelClient> Client(const FakeModel& fake, bool ollama = false) {
  ClientConfig cfg;
  cfg.Model = "m1";
  cfg.BaseUrl = fake.BaseUrl();
  cfg.ApiKey = "sk-test-key";
  cfg.IdleTimeoutSeconds = 1;
  std::unique_ptr<ModelClient> out;
  EXPECT_FALSE(ollama ? service::ai::NewOllamaClient(cfg, out) : service::ai::NewOpenAIClient(cfg, out));
  return out;
}

TEST(AiClient, OpenAIStreamsTextAndToolCalls) {
  FakeModel fake;
  auto client = Client(fake);
  // "human" is sent as "user" while "system" keeps its name; the order is the caller's, even with
  // the system text second.
  std::vector<ChatMessage> msgs{ChatMessage::TextOf("human", "hello"), ChatMessage::TextOf("system", "be brief")};

  fake.Script(FakeModelReply::Text({"Hel", "lo ", "there"}));
  std::string streamed;
  CallOptions o;
  // With OnChunk set the request asks for a stream; the one-shot test below sets none and sends
  // stream false.
  o.OnChunk = [&](std::string_view s) { streamed += s; };
  o.Tools.push_back({"GetIssueById", "reads one issue", R"({"type":"object","properties":{}})"});
  o.MaxTokens = 64;
  ChatReply reply;
  ASSERT_FALSE(client->Generate(msgs, o, reply));
  ASSERT_EQ(reply.Choices.size(), 1u);
  EXPECT_EQ(reply.Choices[0].Content, "Hello there");
  EXPECT_EQ(streamed, "Hello there");

  fake.Script(FakeModelReply::Tool("GetIssueById", R"({"issueId": 7})"));
  // The callback still appends to this string, so clearing it lets the check below show that a
  // tool call passes no text to OnChunk.
  streamed.clear();
  ASSERT_FALSE(client->Generate(msgs, o, reply));
  ASSERT_EQ(reply.Choices[0].ToolCalls.size(), 1u);
  EXPECT_EQ(reply.Choices[0].ToolCalls[0].Name, "GetIssueById");
  // The argument text is joined as it was sent, with its space after the colon, not parsed and
  // written anew.
  EXPECT_EQ(reply.Choices[0].ToolCalls[0].Arguments, R"({"issueId": 7})");
  EXPECT_EQ(reply.Choices[0].ToolCalls[0].Id, "call_1");
  EXPECT_EQ(streamed, "");

  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.Header("Authorization"), "Bearer sk-test-key");
  const auto& body = r.json.as_object();
  EXPECT_EQ(body.at("model"), "m1");
  EXPECT_EQ(body.at("stream"), true);
  EXPECT_EQ(body.at("max_tokens"), 64);
  // An option the caller did not set is left out of the body, so the service's own default
  // applies.
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_EQ(body.at("messages").as_array()[0].at("role"), "user");
  EXPECT_EQ(body.at("messages").as_array()[1].at("role"), "system");
  EXPECT_EQ(body.at("tools").as_array()[0].at("function").at("name"), "GetIssueById");
}

TEST(AiClient, OpenAIFailuresAreErrors) {
  const std::pair<Kind, const char*> cases[] = {
      {Kind::Status, "API returned unexpected status code: 500: model overloaded"},
      {Kind::Slow, "request to the model service failed"},
      {Kind::Malformed, "malformed stream data"},
      {Kind::CloseMidStream, "closed the stream before the answer ended"},
  };
  FakeModel fake;
  auto client = Client(fake);
  // One client runs through all the cases, so a failed call must not spoil the next. The delay
  // matters for the slow case: 2500 ms against a pause limit of 1 second. The expected text is
  // searched for inside the message, which may hold more around it, but the key must not turn up
  // there.
  for (const auto& [kind, text] : cases) {
    FakeModelReply r = FakeModelReply::Of(kind);
    r.chunks = {"partial"};
    r.delay_ms = 2500;
    fake.Script(r);
    CallOptions o;
    o.OnChunk = [](std::string_view) {};
    ChatReply reply;
    utils::Error err = client->Generate({ChatMessage::TextOf("human", "x")}, o, reply);
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.message().find(text), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find("sk-test-key"), std::string::npos);
  }
  // An answer without choices is no error: the caller gets one choice with empty text and no tool
  // calls, so reading Choices[0] works in this case too.
  fake.Script(FakeModelReply::Of(Kind::EmptyChoices));
  ChatReply reply;
  CallOptions o;
  o.OnChunk = [](std::string_view) {};
  ASSERT_FALSE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));
  EXPECT_TRUE(reply.Choices.size() == 1 && reply.Choices[0].Content.empty() && reply.Choices[0].ToolCalls.empty());

  // A cancelled call stops at its next piece.
  fake.Script(FakeModelReply::Text({"a", "b", "c"}));
  // The caller and the running call share this flag. The first piece sets it, so of three pieces
  // one is delivered, and the call ends with an error instead of a partial answer.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  CallOptions cancellable;
  cancellable.Cancelled = cancel;
  int pieces = 0;
  cancellable.OnChunk = [&](std::string_view) { ++pieces, cancel->store(true); };
  utils::Error stopped = client->Generate({ChatMessage::TextOf("human", "x")}, cancellable, reply);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped.message(), "the model call was cancelled");
  EXPECT_EQ(pieces, 1);

  fake.Stop();
  EXPECT_TRUE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));

  std::unique_ptr<ModelClient> none;
  // A configuration without a key is refused when the client is made, before any request.
  ClientConfig keyless;
  EXPECT_TRUE(service::ai::NewOpenAIClient(keyless, none));
}

TEST(AiClient, OneShotAnswersAndEmbeddings) {
  FakeModel fake;
  auto client = Client(fake);
  fake.Script(FakeModelReply::Text({"Neil ", "Alden"}));
  ChatReply reply;
  CallOptions o;
  o.Temperature = 0.8;
  o.Stop = {"Armstrong"};
  ASSERT_FALSE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));
  EXPECT_EQ(reply.Choices.at(0).Content, "Neil Alden");
  auto sent = fake.Requests().at(0).json.as_object();
  EXPECT_EQ(sent.at("stream"), false);
  EXPECT_EQ(sent.at("stop").as_array()[0], "Armstrong");
  EXPECT_DOUBLE_EQ(sent.at("temperature").as_double(), 0.8);

  std::vector<std::vector<double>> vectors;
  // The fake answers a text with its length and its first character, so "abc" gives 3 and 'a', and
  // the first vector can be matched to the first text.
  ASSERT_FALSE(client->Embed({"abc", "z"}, vectors));
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0], (std::vector<double>{3, 'a'}));
}

TEST(AiClient, OllamaChatToolsAndEmbed) {
  FakeModel fake(FakeModel::Protocol::Ollama);
  auto client = Client(fake, true);
  // Three replies are queued and used in order, one for each Generate: text, tool call, malformed
  // data. `streamed` is checked right after the first call, before the others could add to it.
  fake.Script(FakeModelReply::Text({"a", "b"}));
  fake.Script(FakeModelReply::Tool("GetProjectById", R"({"projectId":3})"));
  fake.Script(FakeModelReply::Of(Kind::Malformed));
  std::string streamed;
  CallOptions o;
  o.OnChunk = [&](std::string_view s) { streamed += s; };
  o.Temperature = 0.5;
  ChatReply reply;
  ASSERT_FALSE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));
  EXPECT_EQ(reply.Choices.at(0).Content, "ab");
  EXPECT_EQ(streamed, "ab");
  ASSERT_FALSE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));
  ASSERT_EQ(reply.Choices.at(0).ToolCalls.size(), 1u);
  EXPECT_EQ(reply.Choices[0].ToolCalls[0].Arguments, R"({"projectId":3})");
  EXPECT_TRUE(client->Generate({ChatMessage::TextOf("human", "x")}, o, reply));
  auto first = fake.Requests().at(0);
  EXPECT_EQ(first.path, "/api/chat");
  // This protocol nests the temperature under "options", where the other client's body has it at
  // the top level.
  EXPECT_DOUBLE_EQ(first.json.at("options").at("temperature").as_double(), 0.5);

  std::vector<std::vector<double>> vectors;
  ASSERT_FALSE(client->Embed({"q"}, vectors));
  EXPECT_EQ(vectors, (std::vector<std::vector<double>>{{1, 'q'}}));
  // Asked of the service's embedding model, not of the chat model.
  EXPECT_EQ(fake.Requests().back().json.at("model"), service::ai::kOllamaEmbeddingModel);
}

}  // namespace
}  // namespace morvane::test

namespace morvane::test {
namespace {

// A model service that takes the request and never answers holds the call no
// longer than the configured limit of outside calls, however long the pause
// limit of the stream.
TEST(AiClient, AServiceThatNeverAnswersEndsAtTheConfiguredLimit) {
  SilentPeer silent;
  // GlobalConfig is shared by the whole process; the copy is put back before the checks, so a
  // failed one leaves no short limit behind for later tests.
  const Outside saved = GlobalConfig.Outside;
  GlobalConfig.Outside.Timeout = 1;
  ClientConfig cfg;
  cfg.Model = "m1";
  cfg.BaseUrl = "http://" + silent.address() + "/v1";
  cfg.ApiKey = "sk-test-key";
  // The pause limit lies far above the outside limit, so a call that ends within 5 seconds can
  // only have been ended by the latter: 1 second against 120, the rest being slack for a slow
  // machine.
  cfg.IdleTimeoutSeconds = 120;
  std::unique_ptr<ModelClient> client;
  ASSERT_FALSE(service::ai::NewOpenAIClient(cfg, client));
  ChatReply reply;
  const auto started = std::chrono::steady_clock::now();
  utils::Error err = client->Generate({ChatMessage::TextOf("human", "hello")}, CallOptions{}, reply);
  const auto took = std::chrono::steady_clock::now() - started;
  GlobalConfig.Outside = saved;
  EXPECT_TRUE(err);
  EXPECT_LT(took, std::chrono::seconds(5)) << err.message();
}

}  // namespace
}  // namespace morvane::test
