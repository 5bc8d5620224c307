// The only translation unit of the engine that sees Boost.Beast and Asio.
#include "web/server.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "web/gzip.hpp"
#include "web/websocket.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A connection that Stop must be able to close.
struct SessionHandle {
  std::function<void()> cancel;
  std::atomic<bool> idle{true};
  std::atomic<bool> websocket{false};
};

// The open connections. Websocket connections stay here while anyone holds them,
// which may be longer than the server lives, hence the shared ownership.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<SessionHandle*, std::shared_ptr<SessionHandle>> sessions;

  std::shared_ptr<SessionHandle> Register() {
    auto h = std::make_shared<SessionHandle>();
    std::lock_guard lock(mu);
    sessions[h.get()] = h;
    return h;
  }
  void Unregister(SessionHandle* h) {
    std::lock_guard lock(mu);
    sessions.erase(h);
    cv.notify_all();
  }
  std::vector<std::shared_ptr<SessionHandle>> List(bool only_idle) {
    std::vector<std::shared_ptr<SessionHandle>> out;
    std::lock_guard lock(mu);
    for (auto& [k, h] : sessions) {
      if (!only_idle || h->idle.load() || h->websocket.load()) out.push_back(h);
    }
    return out;
  }
  // Waits until no HTTP request is under way (websockets do not count).
  void WaitHttpDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [this] {
      for (auto& [k, h] : sessions) {
        if (!h->websocket.load()) return false;
      }
      return true;
    });
  }
};

template <class S>
tcp::socket& RawSocket(S& s) {
  return beast::get_lowest_layer(s).socket();
}

bool HasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Waits for a future, giving up when the I/O threads have stopped (the handler
// of an operation then never runs). Returns false when it gave up or `limit` passed.
template <class T>
bool WaitFor(std::future<T>& fut, asio::io_context& ioc, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200));
    if (fut.wait_for(step) == std::future_status::ready) return true;
    if (ioc.stopped()) return false;
  }
}

constexpr std::chrono::milliseconds kForever{std::chrono::hours(24 * 365)};

// Runs an operation on the connection's strand and waits for its completion.
template <class Fn>
beast::error_code RunOn(asio::io_context& ioc, const asio::any_io_executor& strand, Fn start) {
  if (ioc.stopped()) return asio::error::shut_down;
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto fut = done->get_future();
  asio::post(strand, [done, &start] { start([done](beast::error_code ec) { done->set_value(ec); }); });
  if (!WaitFor(fut, ioc, kForever)) return asio::error::shut_down;
  return fut.get();
}

// ---- websocket connections ----

template <class S>
class WsConnection final : public WebSocket {
 public:
  WsConnection(std::shared_ptr<asio::io_context> ioc, websocket::stream<S> ws, std::string remote)
      : ioc_(std::move(ioc)), ws_(std::move(ws)), strand_(ws_.get_executor()), remote_(std::move(remote)) {}

  void SetReadLimit(std::size_t bytes) override {
    RunOn(*ioc_, strand_, [&](auto done) {
      ws_.read_message_max(bytes);
      done({});
    });
  }

  bool Read(std::string& message, WsReadError& error) override {
    beast::flat_buffer buffer;
    if (closed_.load()) {
      error = {WsReadError::Kind::Failed, 0, {}, "use of closed connection"};
      return false;
    }
    beast::error_code ec = RunOn(*ioc_, strand_, [&](auto done) {
      ws_.async_read(buffer, [done](beast::error_code e, std::size_t) { done(e); });
    });
    if (!ec) {
      message = beast::buffers_to_string(buffer.data());
      return true;
    }
    error = WsReadError{};
    error.text = ec.message();
    if (ec == websocket::error::closed) {
      error.kind = WsReadError::Kind::Closed;
      error.close_code = static_cast<int>(ws_.reason().code);
      error.reason = std::string(ws_.reason().reason.c_str());
    } else if (ec == websocket::error::message_too_big) {
      error.kind = WsReadError::Kind::TooBig;
    } else {
      error.kind = WsReadError::Kind::Failed;
    }
    return false;
  }

  bool WriteText(std::string_view text, std::chrono::milliseconds timeout, std::string* error) override {
    std::lock_guard lock(write_mu_);
    if (closed_.load()) {
      if (error) *error = "use of closed connection";
      return false;
    }
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    asio::post(strand_, [this, text, done] {
      ws_.text(true);
      ws_.async_write(asio::buffer(text.data(), text.size()),
                      [done](beast::error_code e, std::size_t) { done->set_value(e); });
    });
    if (!WaitFor(fut, *ioc_, timeout)) {
      if (ioc_->stopped()) {
        if (error) *error = "server stopped";
        return false;
      }
      // A peer that takes no data: close the connection under the write.
      CloseSocket();
      WaitFor(fut, *ioc_, kForever);
      if (error) *error = "write timeout";
      return false;
    }
    beast::error_code ec = fut.get();
    if (ec) {
      if (error) *error = ec.message();
      return false;
    }
    return true;
  }

  void Close() override {
    std::lock_guard lock(write_mu_);
    if (closed_.exchange(true)) return;
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    asio::post(strand_, [this, done] {
      ws_.async_close(websocket::close_code::normal, [done](beast::error_code e) { done->set_value(e); });
    });
    if (!WaitFor(fut, *ioc_, std::chrono::seconds(2)) && !ioc_->stopped()) {
      CloseSocket();
      WaitFor(fut, *ioc_, kForever);
    }
    if (!ioc_->stopped()) CloseSocket();
  }

  // Closes the socket at once (server stop, write time-out); pending operations fail.
  void CloseSocket() {
    asio::post(strand_, [this, keep = self_.lock()] {
      beast::error_code ec;
      RawSocket(ws_).shutdown(tcp::socket::shutdown_both, ec);
      RawSocket(ws_).close(ec);
    });
  }

  std::string RemoteAddress() const override { return remote_; }

  std::weak_ptr<WsConnection> self_;

 private:
  std::shared_ptr<asio::io_context> ioc_;  // outlives the socket
  websocket::stream<S> ws_;
  asio::any_io_executor strand_;
  std::string remote_;
  std::mutex write_mu_;
  std::atomic<bool> closed_{false};
};

// ---- streamed answers ----

// Handlers run on the connection's strand, so streamed output is written
// synchronously; the watchdog shuts the socket down when a write takes longer
// than the write time-out, which makes the write fail.
class Watchdog {
 public:
  Watchdog(asio::io_context& ioc, int fd, std::chrono::milliseconds timeout) : timer_(ioc) {
    timer_.expires_after(timeout);
    timer_.async_wait([fd](beast::error_code ec) {
      if (!ec) ::shutdown(fd, SHUT_RDWR);
    });
  }
  ~Watchdog() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

template <class S>
class Sink final : public StreamSink {
 public:
  Sink(asio::io_context& ioc, S& stream, asio::any_io_executor strand, bool head, bool keep_alive,
       std::chrono::milliseconds write_timeout)
      : ioc_(ioc), s_(stream), strand_(std::move(strand)), head_(head), keep_alive_(keep_alive), timeout_(write_timeout) {}

  bool Begin(int status, const Headers& headers) override {
    if (began_) return !failed_;
    began_ = true;
    http::response<http::empty_body> res{static_cast<http::status>(status), 11};
    for (const auto& [name, value] : headers) res.insert(name, value);
    if (res.find(http::field::date) == res.end()) res.set(http::field::date, HttpDate(NowSeconds()));
    res.keep_alive(keep_alive_);
    res.chunked(!HasNoBody(status));
    chunked_ = !HasNoBody(status);
    http::response_serializer<http::empty_body> sr{res};
    beast::error_code ec;
    {
      Watchdog dog(ioc_, RawSocket(s_).native_handle(), timeout_);
      http::write_header(s_, sr, ec);
    }
    failed_ = static_cast<bool>(ec);
    return !failed_;
  }

  bool Write(std::string_view data) override {
    if (failed_) return false;
    if (head_ || !chunked_ || data.empty()) return true;
    char size_line[32];
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    std::array<asio::const_buffer, 3> bufs{asio::buffer(size_line, static_cast<size_t>(n)),
                                           asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)};
    return Send(bufs);
  }

  bool Finish() override {
    if (finished_) return !failed_;
    finished_ = true;
    if (failed_) return false;
    if (head_ || !chunked_) return true;
    std::array<asio::const_buffer, 1> bufs{asio::buffer("0\r\n\r\n", 5)};
    return Send(bufs);
  }

  bool began() const { return began_; }
  bool finished() const { return finished_; }
  bool failed() const { return failed_; }

 private:
  template <class Buffers>
  bool Send(const Buffers& bufs) {
    beast::error_code ec;
    {
      Watchdog dog(ioc_, RawSocket(s_).native_handle(), timeout_);
      asio::write(s_, bufs, ec);
    }
    failed_ = static_cast<bool>(ec);
    return !failed_;
  }

  asio::io_context& ioc_;
  S& s_;
  asio::any_io_executor strand_;
  bool head_, keep_alive_;
  std::chrono::milliseconds timeout_;
  bool began_ = false, finished_ = false, failed_ = false, chunked_ = true;
};

}  // namespace

struct Server::Impl {
  Impl(const Engine& e, ServerOptions o)
      : engine(e), opt(std::move(o)), ioc(std::make_shared<asio::io_context>()), acceptor(*ioc),
        free_slots(std::max(1, opt.handler_threads)) {}

  const Engine& engine;
  ServerOptions opt;
  std::shared_ptr<asio::io_context> ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  std::unique_ptr<ssl::context> tls;
  // At most handler_threads handlers run at once, so that io_threads threads of
  // the loop stay free for I/O while handlers block.
  std::mutex gate_mu;
  int free_slots;
  std::deque<std::function<void()>> gate_waiters;
  asio::awaitable<void> AcquireSlot();
  void ReleaseSlot();
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> pending{0};
  unsigned short bound_port = 0;

  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stopped = false;

  asio::awaitable<void> Accept();
  asio::awaitable<void> Session(tcp::socket socket);
  template <class S>
  asio::awaitable<void> ServeHttp(std::shared_ptr<S> s, std::shared_ptr<SessionHandle> handle, std::string peer,
                                  unsigned short peer_port);
  template <class S>
  asio::awaitable<bool> WriteAnswer(S& s, Context& ctx, bool head, bool keep_alive);
  template <class S>
  asio::awaitable<void> Upgrade(std::shared_ptr<S> s, http::request<http::string_body> req, Context& ctx,
                                std::shared_ptr<SessionHandle> handle, std::string peer);
  void RunChain(Context& ctx);
};

asio::awaitable<void> Server::Impl::AcquireSlot() {
  {
    std::lock_guard lock(gate_mu);
    if (free_slots > 0) {
      --free_slots;
      co_return;
    }
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h] {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h]() mutable { std::move(*h)(); });
        };
        std::unique_lock lock(gate_mu);
        if (free_slots > 0) {
          --free_slots;
          lock.unlock();
          resume();
          return;
        }
        gate_waiters.push_back(std::move(resume));
      },
      asio::use_awaitable);
}

void Server::Impl::ReleaseSlot() {
  std::function<void()> next;
  {
    std::lock_guard lock(gate_mu);
    if (gate_waiters.empty()) {
      ++free_slots;
      return;
    }
    next = std::move(gate_waiters.front());
    gate_waiters.pop_front();
  }
  next();  // the slot passes to the waiting request
}

void Server::Impl::RunChain(Context& ctx) {
  try {
    engine.Serve(ctx);
  } catch (...) {
    // A failure that no recovery step caught: answer 500 unless output began.
    Response& r = ctx.Resp();
    if (r.kind != Response::Kind::Streamed) {
      r = Response{};
      ctx.String(500, "Internal Server Error");
    }
  }
  ctx.ApplyFixedHeaders();
  if (ctx.Resp().kind == Response::Kind::Streamed) {
    // Ends a chunked answer that the handler left open.
    try {
      ctx.Stream(ctx.Resp().status).Finish();
    } catch (const ConnectionError&) {
    }
  }
}

asio::awaitable<void> Server::Impl::Accept() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(*ioc), kTuple);
    if (ec) {
      if (stopping.load() || ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: wait a little and go on.
      asio::steady_timer t(*ioc, std::chrono::milliseconds(50));
      co_await t.async_wait(kTuple);
      continue;
    }
    auto exec = socket.get_executor();
    asio::co_spawn(exec, Session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Server::Impl::Session(tcp::socket socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  std::string peer = ec ? std::string() : ep.address().to_string();
  unsigned short peer_port = ec ? 0 : ep.port();
  if (peer.rfind("::ffff:", 0) == 0) peer = peer.substr(7);
  auto handle = registry->Register();
  if (tls) {
    auto s = std::make_shared<TlsStream>(PlainStream(std::move(socket)), *tls);
    std::weak_ptr<TlsStream> weak = s;
    auto strand = s->get_executor();
    handle->cancel = [weak, strand] {
      asio::post(strand, [weak] {
        if (auto p = weak.lock()) beast::get_lowest_layer(*p).cancel();
      });
    };
    beast::get_lowest_layer(*s).expires_after(opt.header_timeout);
    auto [hec] = co_await s->async_handshake(ssl::stream_base::server, kTuple);
    if (!hec) co_await ServeHttp(s, handle, peer, peer_port);
  } else {
    auto s = std::make_shared<PlainStream>(std::move(socket));
    std::weak_ptr<PlainStream> weak = s;
    auto strand = s->get_executor();
    handle->cancel = [weak, strand] {
      asio::post(strand, [weak] {
        if (auto p = weak.lock()) p->cancel();
      });
    };
    co_await ServeHttp(s, handle, peer, peer_port);
  }
  if (!handle->websocket.load()) registry->Unregister(handle.get());
}

namespace {
template <class S>
asio::awaitable<void> SendSimple(S& s, http::status status, std::string_view text) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::date, HttpDate(NowSeconds()));
  res.keep_alive(false);
  res.body() = std::string(text);
  res.prepare_payload();
  beast::get_lowest_layer(s).expires_after(std::chrono::seconds(10));
  co_await http::async_write(s, res, kTuple);
}

template <class S>
asio::awaitable<void> Shutdown(S& s) {
  if constexpr (std::is_same_v<S, TlsStream>) {
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(2));
    co_await s.async_shutdown(kTuple);
  } else {
    beast::error_code ec;
    s.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}
}  // namespace

template <class S>
asio::awaitable<void> Server::Impl::ServeHttp(std::shared_ptr<S> s, std::shared_ptr<SessionHandle> handle,
                                              std::string peer, unsigned short peer_port) {
  beast::flat_buffer buffer;
  bool first = true;
  bool is_tls = std::is_same_v<S, TlsStream>;
  for (;;) {
    handle->idle = true;
    if (stopping.load()) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opt.header_limit));
    parser.body_limit(boost::none);  // set once the content type is known
    beast::get_lowest_layer(*s).expires_after(first ? opt.header_timeout : opt.idle_timeout);
    first = false;
    auto [hec, hn] = co_await http::async_read_header(*s, buffer, parser, kTuple);
    if (hec) {
      if (hec == http::error::body_limit) {
        co_await SendSimple(*s, http::status::payload_too_large, "413 Request Entity Too Large");
      } else if (hec == http::error::header_limit) {
        co_await SendSimple(*s, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      } else if (hec != http::error::end_of_stream && hec != beast::error::timeout &&
                 hec != asio::error::operation_aborted && hec != asio::error::eof &&
                 hec != asio::error::connection_reset && hec.category() == beast::error_code(http::error::bad_target).category()) {
        co_await SendSimple(*s, http::status::bad_request, "400 Bad Request");
      }
      break;
    }
    handle->idle = false;
    auto& head = parser.get();
    bool multipart = ParseMediaType(std::string_view(head[http::field::content_type])).type == "multipart/form-data";
    std::size_t limit = multipart ? opt.multipart_limit : opt.body_limit;
    if (auto len = parser.content_length(); len && *len > limit) {
      co_await SendSimple(*s, http::status::payload_too_large, "413 Request Entity Too Large");
      break;
    }
    parser.body_limit(limit);
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, 11};
      beast::get_lowest_layer(*s).expires_after(opt.write_timeout);
      auto [cec, cn] = co_await http::async_write(*s, cont, kTuple);
      if (cec) break;
    }
    if (!parser.is_done()) {
      beast::get_lowest_layer(*s).expires_after(opt.body_timeout);
      auto [bec, bn] = co_await http::async_read(*s, buffer, parser, kTuple);
      if (bec) {
        if (bec == http::error::body_limit) {
          co_await SendSimple(*s, http::status::payload_too_large, "413 Request Entity Too Large");
        }
        break;
      }
    }
    beast::get_lowest_layer(*s).expires_never();
    http::request<http::string_body> req = parser.release();

    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.Add(f.name_string(), f.value());
    r.body = std::move(req.body());
    r.peer_address = peer;
    r.peer_port = peer_port;
    r.tls = is_tls;
    const bool head_request = req.method() == http::verb::head;
    bool keep_alive = req.keep_alive() && !stopping.load();

    if (pending.load() >= opt.max_pending) {
      co_await SendSimple(*s, http::status::service_unavailable, "503 Service Unavailable");
      break;
    }
    auto ctx = std::make_unique<Context>(&engine, std::move(r));
    Sink<S> sink(*ioc, *s, s->get_executor(), head_request, keep_alive, opt.write_timeout);
    ctx->SetStreamSink(&sink);
    pending.fetch_add(1);
    co_await AcquireSlot();
    RunChain(*ctx);
    ReleaseSlot();
    pending.fetch_sub(1);

    Response& resp = ctx->Resp();
    if (resp.kind == Response::Kind::Upgrade) {
      req.body().clear();
      co_await Upgrade(s, std::move(req), *ctx, handle, peer);
      co_return;
    }
    if (resp.kind == Response::Kind::Streamed) {
      if (sink.failed()) break;
    } else {
      bool ok = co_await WriteAnswer(*s, *ctx, head_request, keep_alive);
      if (!ok) break;
    }
    if (!keep_alive) {
      co_await Shutdown(*s);
      break;
    }
  }
}

template <class S>
asio::awaitable<bool> Server::Impl::WriteAnswer(S& s, Context& ctx, bool head, bool keep_alive) {
  Response& resp = ctx.Resp();
  int status = resp.status;
  bool gzip = resp.compress && !HasNoBody(status) && status != 206;
  if (resp.kind == Response::Kind::Buffer && resp.body.empty()) gzip = false;
  if (resp.kind == Response::Kind::File && resp.file.length == 0) gzip = false;
  if (resp.compress && !gzip) resp.headers.Remove("Content-Encoding");
  if (HasNoBody(status)) resp.body.clear();

  auto fill = [&](auto& res) {
    for (const auto& [name, value] : resp.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) continue;
      res.insert(name, value);
    }
    if (res.find(http::field::date) == res.end()) res.set(http::field::date, HttpDate(NowSeconds()));
    res.keep_alive(keep_alive);
  };
  beast::get_lowest_layer(s).expires_after(opt.write_timeout);

  if (resp.kind == Response::Kind::Buffer) {
    std::string body = gzip ? GzipCompress(resp.body) : std::move(resp.body);
    if (head) {
      http::response<http::empty_body> res{static_cast<http::status>(status), 11};
      fill(res);
      if (!HasNoBody(status)) res.content_length(body.size());
      auto [ec, n] = co_await http::async_write(s, res, kTuple);
      co_return !ec;
    }
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    fill(res);
    res.body() = std::move(body);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(s, res, kTuple);
    co_return !ec;
  }

  // A file, or a part of one.
  int fd = ::open(resp.file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    http::response<http::string_body> res{http::status::not_found, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(keep_alive);
    res.body() = "404 page not found";
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(s, res, kTuple);
    co_return !ec;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  http::response<http::empty_body> res{static_cast<http::status>(status), 11};
  fill(res);
  if (gzip) {
    res.chunked(true);
  } else {
    res.content_length(resp.file.length);
  }
  http::response_serializer<http::empty_body> sr{res};
  auto [hec, hn] = co_await http::async_write_header(s, sr, kTuple);
  if (hec) co_return false;
  if (head) co_return true;
  std::unique_ptr<Deflater> deflater;
  if (gzip) deflater = std::make_unique<Deflater>();
  std::vector<char> chunk(64 * 1024);
  std::uint64_t offset = resp.file.offset;
  std::uint64_t left = resp.file.length;
  std::string out;
  while (left > 0 || deflater) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    ssize_t got = want > 0 ? ::pread(fd, chunk.data(), want, static_cast<off_t>(offset)) : 0;
    if (got < 0 || (want > 0 && got == 0)) co_return false;  // the file shrank: the answer is cut short
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    beast::get_lowest_layer(s).expires_after(opt.write_timeout);
    if (!deflater) {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(chunk.data(), static_cast<size_t>(got)), kTuple);
      if (ec) co_return false;
      continue;
    }
    out.clear();
    deflater->Write(std::string_view(chunk.data(), static_cast<size_t>(got)), out);
    bool last = left == 0;
    if (last) deflater->Finish(out);
    if (!out.empty()) {
      char size_line[32];
      int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", out.size());
      std::array<asio::const_buffer, 3> bufs{asio::buffer(size_line, static_cast<size_t>(n)), asio::buffer(out),
                                             asio::buffer("\r\n", 2)};
      auto [ec, w] = co_await asio::async_write(s, bufs, kTuple);
      if (ec) co_return false;
    }
    if (last) {
      auto [ec, w] = co_await asio::async_write(s, asio::buffer("0\r\n\r\n", 5), kTuple);
      if (ec) co_return false;
      deflater.reset();
    }
  }
  co_return true;
}

template <class S>
asio::awaitable<void> Server::Impl::Upgrade(std::shared_ptr<S> s, http::request<http::string_body> req, Context& ctx,
                                            std::shared_ptr<SessionHandle> handle, std::string peer) {
  websocket::stream<S> ws(std::move(*s));
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  Headers extra;
  for (const auto& [name, value] : ctx.Resp().headers) {
    if (beast::iequals(name, "Content-Type") || beast::iequals(name, "Content-Length") ||
        beast::iequals(name, "Content-Encoding")) {
      continue;
    }
    extra.Add(name, value);
  }
  ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& res) {
    for (const auto& [name, value] : extra) res.set(name, value);
  }));
  auto [ec] = co_await ws.async_accept(req, kTuple);
  if (ec) co_return;
  auto conn = std::make_shared<WsConnection<S>>(ioc, std::move(ws), peer);
  conn->self_ = conn;
  std::weak_ptr<WsConnection<S>> weak = conn;
  handle->cancel = [weak] {
    if (auto c = weak.lock()) c->CloseSocket();
  };
  handle->websocket = true;  // Session() leaves the handle registered from here on
  // The handle stays registered while anyone holds the connection, so that Stop
  // can close it; the last holder unregisters it.
  struct Tracker {
    std::shared_ptr<Registry> registry;
    SessionHandle* h;
    ~Tracker() { registry->Unregister(h); }
  };
  auto tracker = std::make_shared<Tracker>(Tracker{registry, handle.get()});
  std::shared_ptr<WebSocket> tracked(conn.get(), [conn, tracker](WebSocket*) mutable {
    conn.reset();
    tracker.reset();
  });
  auto on_open = std::move(ctx.Resp().on_upgrade);
  // Off the connection's strand: the open handler may write to the connection.
  asio::post(ioc->get_executor(), [on_open = std::move(on_open), tracked]() mutable {
    try {
      if (on_open) on_open(tracked);
    } catch (...) {
      // A failing open handler must not take the server down; the connection closes.
    }
    tracked.reset();
  });
  co_return;
}

Server::Server(const Engine& engine, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

Server::~Server() { Stop(); }

std::string Server::Start() {
  Impl& m = *impl_;
  if (m.started) return "server already started";
  try {
    if (!m.opt.tls_cert_file.empty() || !m.opt.tls_key_file.empty()) {
      m.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
      m.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
      SSL_CTX_set_min_proto_version(m.tls->native_handle(), TLS1_2_VERSION);
      m.tls->use_certificate_chain_file(m.opt.tls_cert_file);
      m.tls->use_private_key_file(m.opt.tls_key_file, ssl::context::pem);
    }
    auto address = asio::ip::make_address(m.opt.address);
    tcp::endpoint ep(address, m.opt.port);
    m.acceptor.open(ep.protocol());
    m.acceptor.set_option(asio::socket_base::reuse_address(true));
    m.acceptor.bind(ep);
    m.acceptor.listen(asio::socket_base::max_listen_connections);
    m.bound_port = m.acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return e.what();
  }
  m.started = true;
  m.work.emplace(m.ioc->get_executor());
  asio::co_spawn(*m.ioc, m.Accept(), asio::detached);
  for (int i = 0; i < std::max(1, m.opt.io_threads) + std::max(1, m.opt.handler_threads); ++i) {
    m.threads.emplace_back([&m] { m.ioc->run(); });
  }
  return {};
}

unsigned short Server::port() const { return impl_->bound_port; }

void Server::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.started || m.stopped) return;
    if (m.stopping.exchange(true)) return;
  }
  asio::post(*m.ioc, [&m] {
    beast::error_code ec;
    m.acceptor.close(ec);
  });
  auto cancel_where = [&m](bool only_idle) {
    for (auto& h : m.registry->List(only_idle)) {
      if (h->cancel) h->cancel();
    }
  };
  cancel_where(true);
  m.registry->WaitHttpDone(m.opt.stop_grace);
  cancel_where(false);
  m.registry->WaitHttpDone(std::chrono::seconds(2));
  m.work.reset();
  m.ioc->stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
  {
    std::lock_guard lock(m.mu);
    m.stopped = true;
  }
  m.cv.notify_all();
}

void Server::Wait() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mu);
  m.cv.wait(lock, [&m] { return m.stopped || !m.started; });
}

}  // namespace web
