#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/engine.hpp"

namespace web {

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 0;  // 0: an ephemeral port (see Server::port)
  // The server's loop runs on io_threads threads. A request's handler runs on
  // the loop thread that read the request, with no hand-over to another thread,
  // and at most handler_threads handlers run at once (later requests wait
  // without holding a thread). Whenever a handler starts on the last thread
  // of the loop that ran none, a spare thread (of handler_threads +
  // stream_threads) joins the loop, so handlers that block on the database
  // never hold up the I/O of other connections, and no more threads wait for
  // I/O than it needs. A request that finds every handler slot taken goes
  // through the loop twice more (and wakes two more threads) than one that
  // finds a slot free, so there are as many slots as the database connections
  // that the shipped configurations keep idle.
  int io_threads = 2;
  int handler_threads = 32;
  // Streamed answers (downloads of unknown length, server-sent events) give
  // their handler slot back at their first byte and hold one of stream_threads
  // stream slots instead, so that long streams never stall the other requests;
  // the loop has stream_threads more spare threads for them. A stream started while
  // every stream slot is taken is answered 503.
  int stream_threads = 16;
  // Requests waiting for a handler thread beyond this number are answered 503.
  std::size_t max_pending = 4096;
  std::size_t header_limit = 32 * 1024;
  std::size_t body_limit = 8 * 1024 * 1024;        // every body but multipart forms
  std::size_t multipart_limit = 32 * 1024 * 1024;  // multipart/form-data bodies
  // The limit of one multipart body by the request target, when set and it
  // gives one (else multipart_limit). A larger body is refused with 413 as soon
  // as its declared length or the bytes read so far pass the limit.
  std::function<std::optional<std::size_t>(std::string_view target)> multipart_limit_of;
  // A body up to this size is kept in memory; a larger one goes, as it
  // arrives, to an unnamed temporary file in spool_folder (the system's
  // temporary folder when empty), which handlers read through the context
  // (Context::BodyInFile, FormFile::SaveTo). A body cut off mid-way leaves no file.
  std::size_t body_memory_limit = 1024 * 1024;
  std::string spool_folder;
  // The server's own refusals (400 for a malformed request, 413, 431, 500
  // for a body that could not be stored, 503) answer a plain text ("413
  // Request Entity Too Large") unless this gives another answer for the
  // request target (as far as it was read; "" when unknown).
  struct Refusal {
    std::string content_type;
    std::string body;
  };
  std::function<std::optional<Refusal>(int status, std::string_view text, std::string_view target)> refusal;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};  // first request of a connection
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};    // between keep-alive requests
  std::chrono::milliseconds body_timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(120)};
  // After a handler that took a while (one that waited on the database,
  // typically), the thread that answered waits this long on the connection
  // for its next request, which it then reads and serves itself: a client
  // that sends its next request at once (a page fetching its parts, a
  // script) is served without a trip through the loop, whose hand-over wakes
  // one thread to read the request and another to take over the wait for
  // I/O. Zero: never.
  std::chrono::microseconds next_request_wait{1000};
  // How long Stop waits for requests under way before it closes their connections.
  std::chrono::milliseconds stop_grace{std::chrono::seconds(5)};
  // TLS (1.2 or later) when both are set: PEM files.
  std::string tls_cert_file;
  std::string tls_key_file;
};

// The HTTP/1.1 server: keep-alive connections on a few I/O threads, each request
// run through the engine on the thread that read it, websocket upgrades on request of a
// handler (whose open handler then runs on a thread of its own).
class Server {
 public:
  Server(const Engine& engine, ServerOptions options);
  ~Server();  // stops the server
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving. Returns "" or the reason it could not start.
  std::string Start();
  // The bound port (after Start).
  unsigned short port() const;
  // How many requests were read by the thread that had answered the one
  // before on their connection, while it waited there for the next (after a
  // handler that took a while), rather than through the loop.
  std::uint64_t HeadersReadWhileWaiting() const;
  // Stops accepting, lets requests under way finish (up to stop_grace), closes
  // every connection, websockets included, and joins the threads.
  void Stop();
  // Blocks until Stop has been called and finished.
  void Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
