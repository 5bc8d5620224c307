#pragma once

// A language-model service on 127.0.0.1 for the tests, speaking either the
// OpenAI-compatible chat completions (server-sent "data:" lines) or Ollama's
// chat (one JSON object per line). Each request takes the next scripted
// reply (a text reply "ok" when the script is empty) and is recorded with its
// path, headers and body. Embedding requests ("/embeddings", "/api/embed")
// take no scripted reply: each text gets its length and first byte, or, after
// UseWordEmbeddings(), a unit vector of its hashed words.

#include <boost/json/value.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_peer.hpp"

namespace morvane::test {

struct FakeModelReply {
  enum class Kind {
    Text,            // the chunks as streamed text, then the end
    ToolCall,        // one tool call (name, arguments), then the end
    Status,          // an error answer with the status and body
    Slow,            // waits delay_ms before the first byte, then as Text
    Malformed,       // one data line that is not JSON
    CloseMidStream,  // the chunks, then the connection closes without an end
    EmptyChoices,    // an answer without choices
  };
  Kind kind = Kind::Text;
  std::vector<std::string> chunks;
  std::string tool_name;
  std::string tool_args;
  std::string tool_id = "call_1";
  int status = 500;
  std::string body = R"({"error":{"message":"model overloaded"}})";
  int delay_ms = 0;

  static FakeModelReply Text(std::vector<std::string> chunks) {
    FakeModelReply r;
    r.chunks = std::move(chunks);
    return r;
  }
  static FakeModelReply Tool(std::string name, std::string args) {
    FakeModelReply r;
    r.kind = Kind::ToolCall;
    r.tool_name = std::move(name);
    r.tool_args = std::move(args);
    return r;
  }
  static FakeModelReply Of(Kind kind) {
    FakeModelReply r;
    r.kind = kind;
    return r;
  }
};

struct FakeModelRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  boost::json::value json;  // the body parsed; null when it is not JSON

  std::string Header(const std::string& name) const;
};

// Reads one HTTP request (request line, headers, a body of Content-Length
// bytes); false when the peer closed first.
bool ReadRequest(PeerConnection& conn, FakeModelRequest& req);

class FakeModel {
 public:
  enum class Protocol { OpenAI, Ollama };
  explicit FakeModel(Protocol protocol = Protocol::OpenAI);

  void Script(FakeModelReply reply);
  // Texts that share words get embeddings near each other.
  void UseWordEmbeddings() { word_embeddings_ = true; }
  std::vector<FakeModelRequest> Requests() const;
  // "http://127.0.0.1:<port>/v1" for OpenAI, "http://127.0.0.1:<port>" for Ollama.
  std::string BaseUrl() const;
  void Stop() { peer_.Stop(); }

 private:
  void Serve(PeerConnection& conn);
  void StreamOpenAI(PeerConnection& conn, const FakeModelReply& r, bool stream);
  void StreamOllama(PeerConnection& conn, const FakeModelReply& r, bool stream);

  Protocol protocol_;
  std::atomic<bool> word_embeddings_{false};
  mutable std::mutex mu_;
  std::deque<FakeModelReply> script_;
  std::vector<FakeModelRequest> requests_;
  FakePeer peer_;
};

}  // namespace morvane::test
