#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// Why a websocket read ended.
struct WsReadError {
  enum class Kind {
    None,
    Closed,       // the peer sent a close frame; `close_code` and `reason` tell which
    TooBig,       // a message was longer than the read limit
    Failed,       // the connection failed or was closed under the read
  };
  Kind kind = Kind::None;
  int close_code = 0;
  std::string reason;
  std::string text;  // a readable description
};

// An open websocket connection. Reads happen on one thread at a time; writes may
// come from any thread and are serialised by the connection's own write lock, so
// that one connection never has two writes under way at once.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The largest message that Read accepts; a longer one fails the read and the
  // connection is closed.
  virtual void SetReadLimit(std::size_t bytes) = 0;
  // Blocks until a whole message arrives. Returns false when the read failed.
  virtual bool Read(std::string& message, WsReadError& error) = 0;
  // Writes one text message; gives up (and closes the connection) when the write
  // takes longer than `timeout`. Returns false with an error text on failure.
  virtual bool WriteText(std::string_view text, std::chrono::milliseconds timeout, std::string* error) = 0;
  // Sends a close frame (normal closure) when possible, then closes the connection.
  virtual void Close() = 0;
  // The connection's peer address.
  virtual std::string RemoteAddress() const = 0;
};

}  // namespace web
