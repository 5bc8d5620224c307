#pragma once

// The Model Context Protocol as this server speaks it: JSON-RPC 2.0 messages
// (initialize, ping, tools/list, tools/call and the notifications) answered
// over any transport. The tools are the assistant's tool table; every call
// runs as a super user acting as the system user "api".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::mcp {

inline constexpr std::string_view kServerName = "MorvaneMcpServer";

// Who sent a message. Over standard input the agent is local and passes no
// check; over the network every tool call first passes the access check of
// the settings "ai_enable_mcp_server" and "ai_mcp_auth_token".
struct Caller {
  bool local = false;
  // The token presented with the request, when there was one.
  std::optional<std::string> token;
};

// The answer to one message text.
struct Reply {
  // The JSON text to send back; none for notifications and responses.
  std::optional<std::string> text;
};

class Protocol {
 public:
  // The tool descriptions in the setting "language" ("zh_cn" when empty).
  Protocol();
  explicit Protocol(std::string language);
  ~Protocol();

  const std::string& language() const;

  // Answers one message: a request, a notification or a batch of them. Text
  // that is no JSON, or no JSON-RPC message, gets the protocol's error answer.
  Reply Handle(std::string_view message, const Caller& caller) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// Whether the text is one initialize request (the streamable transport opens
// a session for it).
bool IsInitializeRequest(std::string_view message);

// Why the caller's token is refused ("" when it is the setting
// "ai_mcp_auth_token", or the caller is local): "Mcp server token is not set",
// "unauthorized" (no token) or "token not match".
std::string TokenRefusal(const Caller& caller);

// The token that an Authorization header presents: what follows its first
// seven characters (the scheme word "Bearer" and its blank); none when the
// header is not longer than that.
std::optional<std::string> PresentedToken(std::string_view authorization);

}  // namespace morvane::mcp
