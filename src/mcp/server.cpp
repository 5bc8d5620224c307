#include "mcp/server.hpp"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "global/config.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "mcp/protocol.hpp"
#include "utils/digest.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace morvane::mcp {

namespace {

// A comment line on an idle event stream, so that a client that went away is
// noticed and proxies keep the stream open.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Answers waiting for one event stream; a client that reads none of them is
// refused further messages.
constexpr std::size_t kStreamBacklog = 256;
// Open sessions of the streamable transport; the oldest is dropped beyond.
constexpr std::size_t kMaxSessions = 4096;

Caller NetworkCaller(const web::Context& c) {
  Caller caller;
  caller.token = PresentedToken(c.GetHeader("Authorization"));
  return caller;
}

void JsonAnswer(web::Context& c, const std::string& text) {
  c.Data(200, "application/json", text);
}

// One event stream of the SSE transport and the answers waiting for it.
struct EventStream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  bool closed = false;

  bool Push(std::string text) {
    {
      std::lock_guard lock(mu);
      if (closed || pending.size() >= kStreamBacklog) return false;
      pending.push_back(std::move(text));
    }
    cv.notify_one();
    return true;
  }
  void Close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

class NetworkServer {
 public:
  explicit NetworkServer(std::string transport) : transport_(std::move(transport)) {}

  ~NetworkServer() { Stop(); }

  bool Start(const NetworkOptions& options) {
    if (transport_ == "sse") {
      engine_.GET("/sse", web::Step("mcp.sse", [this](web::Context& c) { OpenStream(c); }));
      engine_.POST("/message", web::Step("mcp.message", [this](web::Context& c) { StreamMessage(c); }));
    } else {
      engine_.POST("/mcp", web::Step("mcp.post", [this](web::Context& c) { HttpMessage(c); }));
      engine_.GET("/mcp", web::Step("mcp.get", [](web::Context& c) {
        // No message ever starts at the server, so there is no stream to open.
        c.SetHeader("Allow", "POST, DELETE");
        c.String(405, "Method Not Allowed");
      }));
      engine_.DELETE_("/mcp", web::Step("mcp.delete", [this](web::Context& c) { EndSession(c); }));
    }
    web::ServerOptions so;
    so.address = options.host;
    so.port = options.port;
    so.io_threads = 1;
    so.handler_threads = 8;
    so.stream_threads = 16;
    so.stop_grace = std::chrono::seconds(2);
    server_ = std::make_unique<web::Server>(engine_, so);
    if (std::string error = server_->Start(); !error.empty()) {
      LogError((transport_ == "sse" ? "Mcp SSE server failed: " : "Mcp StreamableHTTP server failed: ") + error);
      server_.reset();
      return false;
    }
    return true;
  }

  unsigned short port() const { return server_ ? server_->port() : 0; }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      for (auto& [id, stream] : streams_) stream->Close();
    }
    if (server_) server_->Stop();
    server_.reset();
  }

 private:
  // ---- server-sent events: the stream announces where to post, and carries
  // the answers to what is posted there.

  void OpenStream(web::Context& c) {
    // A stream holds a stream slot for as long as its client keeps it: only a
    // caller with the token opens one.
    if (std::string refused = TokenRefusal(NetworkCaller(c)); !refused.empty()) {
      c.String(401, refused);
      return;
    }
    std::string id = utils::RandomHex(16);
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(mu_);
      streams_[id] = stream;
    }
    c.SetHeader("Content-Type", "text/event-stream");
    c.SetHeader("Cache-Control", "no-cache");
    web::StreamWriter& w = c.Stream(200);
    try {
      w.SSEvent("endpoint", "/message?sessionId=" + id);
      w.Flush();
      std::unique_lock lock(stream->mu);
      while (true) {
        bool woke = stream->cv.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->pending.empty(); });
        if (stream->closed) break;
        std::deque<std::string> out;
        out.swap(stream->pending);
        lock.unlock();
        if (!woke) w.Write(": ping\n\n");
        for (const std::string& text : out) w.SSEvent("message", text);
        w.Flush();
        lock.lock();
      }
    } catch (const web::ConnectionError&) {
      // The client went away.
    }
    {
      std::lock_guard lock(mu_);
      streams_.erase(id);
    }
  }

  void StreamMessage(web::Context& c) {
    std::optional<std::string> id = c.Query("sessionId");
    if (!id || id->empty()) {
      c.String(400, "Missing sessionId");
      return;
    }
    std::shared_ptr<EventStream> stream;
    {
      std::lock_guard lock(mu_);
      auto it = streams_.find(*id);
      if (it != streams_.end()) stream = it->second;
    }
    if (!stream) {
      c.String(404, "Invalid session ID");
      return;
    }
    Reply reply = protocol_.Handle(c.Body(), NetworkCaller(c));
    if (reply.text && !stream->Push(std::move(*reply.text))) {
      c.String(503, "Too many answers waiting");
      return;
    }
    c.String(202, "Accepted");
  }

  // ---- streamable HTTP: an initialize request opens a session, whose id
  // every later request names; answers come in the response body.

  void HttpMessage(web::Context& c) {
    std::string body(c.Body());
    if (IsInitializeRequest(body)) {
      std::string id = utils::RandomHex(16);
      {
        std::lock_guard lock(mu_);
        sessions_.push_back(id);
        if (sessions_.size() > kMaxSessions) sessions_.pop_front();
      }
      c.SetHeader("Mcp-Session-Id", id);
      Reply reply = protocol_.Handle(body, NetworkCaller(c));
      JsonAnswer(c, reply.text.value_or("{}"));
      return;
    }
    if (!KnownSession(c)) return;
    Reply reply = protocol_.Handle(body, NetworkCaller(c));
    if (!reply.text) {
      c.String(202, "");
      return;
    }
    JsonAnswer(c, *reply.text);
  }

  void EndSession(web::Context& c) {
    if (!KnownSession(c)) return;
    std::string id(c.GetHeader("Mcp-Session-Id"));
    std::lock_guard lock(mu_);
    std::erase(sessions_, id);
    c.String(200, "");
  }

  // Whether the request names an open session; answers it otherwise.
  bool KnownSession(web::Context& c) {
    std::string id(c.GetHeader("Mcp-Session-Id"));
    if (id.empty()) {
      c.String(400, "Bad Request: Mcp-Session-Id header is required");
      return false;
    }
    std::lock_guard lock(mu_);
    if (std::find(sessions_.begin(), sessions_.end(), id) == sessions_.end()) {
      c.String(404, "Session not found");
      return false;
    }
    return true;
  }

  std::string transport_;
  Protocol protocol_;
  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<EventStream>> streams_;
  std::deque<std::string> sessions_;
};

std::mutex g_network_mu;
std::unique_ptr<NetworkServer> g_network;

}  // namespace

void ServeStdio(std::istream& in, std::ostream& out) {
  LogInfo("Starting STDIO server");
  Protocol protocol;
  Caller local;
  local.local = true;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Reply reply = protocol.Handle(line, local);
    if (!reply.text) continue;
    out << *reply.text << '\n' << std::flush;
    if (!out) {
      LogError("Mcp STDIO server failed: the answer could not be written");
      return;
    }
  }
}

namespace {

// The real standard output while the protocol has it (-1 before).
std::mutex g_stdout_mu;
int g_protocol_fd = -1;

// Takes standard output for the protocol; the kept descriptor, or -1.
int TakeStandardOutput() {
  std::lock_guard lock(g_stdout_mu);
  if (g_protocol_fd >= 0) return g_protocol_fd;
  std::cout.flush();
  std::fflush(stdout);
  g_protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (g_protocol_fd >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return g_protocol_fd;
}

// Gives standard output back.
void ReturnStandardOutput() {
  std::lock_guard lock(g_stdout_mu);
  if (g_protocol_fd < 0) return;
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(g_protocol_fd, STDOUT_FILENO);
  ::close(g_protocol_fd);
  g_protocol_fd = -1;
}

}  // namespace

void ReserveStandardOutput() { (void)TakeStandardOutput(); }

void StartMcpServer() {
  // The protocol keeps the real standard output; the descriptor 1 points at
  // standard error while it serves.
  const int protocol_fd = TakeStandardOutput();
  if (protocol_fd < 0) {
    ServeStdio(std::cin, std::cout);
    return;
  }
  {
    __gnu_cxx::stdio_filebuf<char> buffer(::dup(protocol_fd), std::ios::out);
    std::ostream out(&buffer);
    ServeStdio(std::cin, out);
    out.flush();
  }  // closes its copy of the descriptor
  ReturnStandardOutput();
}

NetworkOptions ConfiguredNetworkOptions() {
  NetworkOptions o;
  o.transport = GlobalConfig.Mcp.TransportType.empty() ? "sse" : GlobalConfig.Mcp.TransportType;
  o.host = GlobalConfig.Mcp.Host.empty() ? "127.0.0.1" : GlobalConfig.Mcp.Host;
  std::int64_t port = GlobalConfig.Mcp.Port == 0 ? 8080 : GlobalConfig.Mcp.Port;
  o.port = port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 8080;
  return o;
}

bool StartMcpNetwork(const NetworkOptions& options) {
  StopMcpNetwork();
  if (options.transport == "sse") {
    LogInfo("Starting SSE server on :" + std::to_string(options.port));
  } else if (options.transport == "http") {
    LogInfo("Starting StreamableHTTP server on port :" + std::to_string(options.port));
  } else {
    LogError("Mcp server transport type is unknown: " + options.transport);
    return false;
  }
  auto server = std::make_unique<NetworkServer>(options.transport);
  if (!server->Start(options)) return false;
  std::lock_guard lock(g_network_mu);
  g_network = std::move(server);
  return true;
}

unsigned short McpNetworkPort() {
  std::lock_guard lock(g_network_mu);
  return g_network ? g_network->port() : 0;
}

void StopMcpNetwork() {
  std::unique_ptr<NetworkServer> server;
  {
    std::lock_guard lock(g_network_mu);
    server = std::move(g_network);
  }
  if (server) server->Stop();
}

}  // namespace morvane::mcp
