#pragma once

// The HTTP and websocket client of the tests against the real server on
// 127.0.0.1. It is the only test code that sees the networking library, so that
// test files compile without it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/headers.hpp"

namespace webtest {

struct HttpResponse {
  int status = 0;
  web::Headers headers;
  std::string body;
};

// A blocking HTTP/1.1 client on 127.0.0.1 that keeps its connection open between
// requests (it reconnects when the server closed it). With a time-out set, a
// request that gets no whole answer in time throws std::runtime_error.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port);
  ~HttpClient();
  void SetTimeout(std::chrono::milliseconds timeout);
  HttpResponse Send(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = "");
  HttpResponse Get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Send("GET", target, headers);
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends raw bytes on a new connection and returns everything the server sent
// until it closed the connection (or a second passed).
std::string RawExchange(unsigned short port, const std::string& bytes);

// One GET over TLS on a new connection, accepting any certificate, with the
// highest protocol version given as an OpenSSL constant (0: the library's
// highest). Empty when the handshake failed.
std::optional<HttpResponse> HttpsGet(unsigned short port, const std::string& target, int max_tls_version = 0);

// A websocket client for tests.
class WsClient {
 public:
  // Connects and performs the handshake on `target`; throws on failure.
  WsClient(unsigned short port, const std::string& target);
  // Closes the socket without a close frame, like a browser that went away.
  ~WsClient();
  void SendText(const std::string& text);
  // Reads one message; false when none came within the time-out or the
  // connection ended (closed() then, with the close code in close_code()).
  bool Read(std::string& message, int timeout_ms = 5000);
  // The next message, or "" when none came within `wait` or the connection ended.
  std::string Next(std::chrono::milliseconds wait = std::chrono::seconds(3));
  void Ping();
  // True when a pong control frame came back for Ping (checked while reading).
  bool GotPong() const;
  bool closed() const;
  int close_code() const;
  // Sends a close frame (normal closure) and waits for the server's.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webtest
