#pragma once

// One chat exchange: the user's message answered by a language model, with
// the project and issue tools offered once, the answer streamed as texts
// through a rendezvous queue and stored in the chat session.
//
// The producer runs on a task of its own and outlives the request when the
// browser leaves: it holds its own copy of the exchange and the client, never
// touches the request, and still stores the answer. Its texts after the end
// of the stream are discarded without waiting.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/ai.hpp"
#include "records/request/ai.hpp"
#include "service/ai/llm.hpp"
#include "service/ai/tools.hpp"

namespace morvane::service::ai {

struct AiCaller {
  std::string Lang;
  bool Stream = false;
  std::string message;
  model::AiModel AiModel;
  std::int64_t MaxTokens = 0;
  std::int64_t MaxLength = 0;
  double Temperature = 1;
  bool IsSuperUser = false;
  std::uint64_t UserId = 0;
  std::uint64_t ProjectId = 0;
  std::vector<std::uint64_t> JoinedProjectIdArr;
  std::string SessionID;
  bool IsAllowSubmitData = false;
  std::string GenerateType;
  std::string SubmitDataFormat;
  std::string ToolSubmitFormat;
  bool UseAiTools = false;
  bool IsAskSystemHelp = false;
};

// The exchange of a request: the AI settings read afresh, the user's global
// keys and projects. The tools read every project (IsSuperUser) only for a
// holder of "perm_global_manage_project" or "perm_global_manage_issue".
// Never fails.
AiCaller GetAiCaller(std::string lang, std::uint64_t user_id, const model::AiModel& model,
                     const model::AiMessages& request);
AiTool GetAiTool(const AiCaller& caller);

// Makes the client of a model.
using LLMCreator = std::function<utils::Error(const model::AiModel&, std::unique_ptr<ModelClient>&)>;
utils::Error OpenAILlm(const model::AiModel& model, std::unique_ptr<ModelClient>& out);
utils::Error OllamaLlm(const model::AiModel& model, std::unique_ptr<ModelClient>& out);

// An unbuffered queue of texts between one producer and one consumer.
class TextQueue {
 public:
  // Waits until the consumer has taken the text; false (at once) when the
  // consumer has ended, and the text is dropped.
  bool Send(std::string text);
  // The next text; nothing once the producer has ended and all is taken.
  std::optional<std::string> Receive();
  void ProducerDone();
  void ConsumerDone();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;
  std::uint64_t sent_ = 0, taken_ = 0;
  bool producer_done_ = false, consumer_done_ = false;
};

struct ToolDispatch {
  ChatMessage message;  // role "tool", one tool response
  std::string content;
  utils::Error error;
};
ToolDispatch DispatchCall(const AiCaller& caller, const ToolCall& call);

// The session's stored messages in the order written, at most the last
// kChatHistoryLimit of them, as conversation messages ("human" and "ai" only).
inline constexpr std::size_t kChatHistoryLimit = 40;
std::vector<ChatMessage> LoadChatHistory(const AiCaller& caller);

utils::Error SaveMessage(const AiCaller& caller, const std::string& role, const std::string& content,
                         const std::string& system_tip, const std::string& status, model::AiChatMessage& out);

// The producer's body: its only output is the texts it sends and what it stores.
void ProcessLLMStream(const AiCaller& caller, const ModelClient& client, TextQueue& queue);

// Starts the producer on a task of its own; it owns the exchange and the client.
void StartProducer(std::shared_ptr<const AiCaller> caller, std::unique_ptr<ModelClient> client,
                   std::shared_ptr<TextQueue> queue);
// Waits until every producer task has ended (tests and shut-down).
void WaitForProducers();

}  // namespace morvane::service::ai
