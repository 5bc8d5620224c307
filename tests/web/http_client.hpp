#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/headers.hpp"

namespace webtest {

struct HttpResponse {
  int status = 0;
  web::Headers headers;
  std::string body;
};

// A blocking HTTP/1.1 client on 127.0.0.1 that keeps its connection open between
// requests (it reconnects when the server closed it).
class HttpClient {
 public:
  explicit HttpClient(unsigned short port);
  ~HttpClient();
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

// A websocket client for tests.
class WsClient {
 public:
  // Connects and performs the handshake on `target`; throws on failure.
  WsClient(unsigned short port, const std::string& target);
  ~WsClient();
  void SendText(const std::string& text);
  // Reads one message; false when the connection ended (close code in close_code()).
  bool Read(std::string& message, int timeout_ms = 5000);
  void Ping();
  // True when a pong control frame came back for Ping (checked while reading).
  bool GotPong() const;
  int close_code() const;
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webtest
