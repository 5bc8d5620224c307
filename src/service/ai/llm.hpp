#pragma once

// One interface over the language-model services: a conversation of messages
// with the roles "human", "ai", "system" and "tool", each made of parts (a
// text, a tool call, or the response to a tool call), generated with or
// without streaming, with the tools a model may call. Two clients of our own
// implement it: the OpenAI-compatible chat completions and Ollama.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::service::ai {

struct ToolCall {
  std::string Id;
  std::string Type = "function";
  std::string Name;
  std::string Arguments;  // the JSON text of the arguments
};

struct ToolResponse {
  std::string ToolCallId;
  std::string Name;
  std::string Content;
};

struct ChatPart {
  enum class Kind { Text, Call, Response };
  Kind kind = Kind::Text;
  std::string Text;
  ToolCall Call;
  ToolResponse Response;
};

struct ChatMessage {
  std::string Role;  // "human", "ai", "system" or "tool"
  std::vector<ChatPart> Parts;

  static ChatMessage TextOf(std::string role, std::string text);
};

// A function tool offered to the model: its parameters as a JSON Schema text.
struct ToolDefinition {
  std::string Name;
  std::string Description;
  std::string Parameters;
};

struct CallOptions {
  std::vector<ToolDefinition> Tools;
  // The answer's length limit is the smaller of the two that are set (0: unset).
  std::int64_t MaxTokens = 0;  // sent when 1 or more
  std::int64_t MaxLength = 0;  // sent when above 0
  double Temperature = 0;      // sent when above 0
  std::vector<std::string> Stop;
  // Receives each piece of generated text as it arrives; when empty the
  // answer is asked for in one piece.
  std::function<void(std::string_view)> OnChunk;
  // When set and true, the call stops at its next piece (or within a second)
  // and fails as cancelled.
  std::shared_ptr<const std::atomic<bool>> Cancelled;
  // The longest the whole call may take, in milliseconds; 0 waits without limit.
  long TimeoutMs = 0;
};

struct Choice {
  std::string Content;
  std::string StopReason;
  std::string ReasoningContent;
  std::vector<ToolCall> ToolCalls;
};

struct ChatReply {
  std::vector<Choice> Choices;
};

// Where a client connects and how long it waits. A time-out of 0 waits
// without limit.
struct ClientConfig {
  std::string Model;
  // The model that embeddings are asked of; the service's default embedding
  // model when empty (never the chat model, which embedding services refuse).
  std::string EmbeddingModel;
  std::string BaseUrl;
  std::string ApiKey;
  long ConnectTimeoutMs = 10000;
  // The longest pause without a byte from the service before the call fails.
  long IdleTimeoutSeconds = 120;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  virtual utils::Error Generate(const std::vector<ChatMessage>& messages, const CallOptions& options,
                                ChatReply& reply) const = 0;
  virtual utils::Error Embed(const std::vector<std::string>& texts, std::vector<std::vector<double>>& out) const = 0;
};

// The default embedding models of the two kinds of service.
inline constexpr const char* kOpenAIEmbeddingModel = "text-embedding-ada-002";
inline constexpr const char* kOllamaEmbeddingModel = "nomic-embed-text";

// The length limit of an answer under the options: the smaller of MaxTokens
// (when 1 or more) and MaxLength (when above 0); 0 when neither is set.
std::int64_t AnswerLengthLimit(const CallOptions& options);

// The OpenAI-compatible chat service at BaseUrl (".../v1"; its public address
// when empty). Refused without an API key.
utils::Error NewOpenAIClient(ClientConfig config, std::unique_ptr<ModelClient>& out);
// An Ollama server at BaseUrl ("http://127.0.0.1:11434" when empty).
utils::Error NewOllamaClient(ClientConfig config, std::unique_ptr<ModelClient>& out);

// One JSON request over HTTP with the clients' connection and pause limits:
// the method, the address and the body ("" sends none). Fails only when no
// answer came; the answer's status and body are given back whatever the status.
// A time-out of 0 waits without limit.
utils::Error HttpJson(const std::string& method, const std::string& url, const std::string& body, long timeout_ms,
                      long& status, std::string& answer);

// The default pause limits of new clients (the tests shorten them).
void SetDefaultModelTimeouts(long connect_ms, long idle_seconds);
ClientConfig DefaultClientConfig();

}  // namespace morvane::service::ai
