#pragma once

// The server's inner parts, shared by its translation units: server.cpp
// (start, accept, stop, the handler budgets) and the two that instantiate
// server_session.ipp: the HTTP sessions over plain TCP and TLS
// (server_http.cpp) and the websocket connections over each (server_ws.cpp).
// Only these files see Asio.
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/server.hpp"

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}  // namespace boost::beast

namespace web::server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;

// The TCP stream under TLS. Its reads first give the bytes that were taken
// from the socket before the TLS layer asked for them (the wait for a
// keep-alive connection's next request reads the socket while it is out of
// the loop: ReadHeaderLingering). While `Direct` holds, the TLS layer is
// driven on the calling thread without waiting: a read that finds nothing
// taken ahead fails with would_block, and a write sends what the socket
// takes at once and keeps the rest, in order, in `Kept()`, which the caller
// then sends asynchronously (SendKept) before anything else is written.
class TlsTransport : public beast::tcp_stream {
 public:
  explicit TlsTransport(tcp::socket socket) : beast::tcp_stream(std::move(socket)) {}
  TlsTransport(TlsTransport&&) = default;

  // The bytes taken ahead of the TLS layer.
  beast::flat_buffer& Ahead() { return ahead_; }
  // The bytes the TLS layer wrote that the socket did not take at once.
  beast::flat_buffer& Kept() { return kept_; }
  // The socket's descriptor while it is out of the loop (see Parked), which
  // the sends under `Direct` use; -1 while it is in the loop.
  void SetParked(int fd) { parked_ = fd; }
  // Drives the TLS layer without waiting while it lives.
  struct Direct {
    explicit Direct(TlsTransport& t) : t_(t) { t_.direct_ = true; }
    ~Direct() { t_.direct_ = false; }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    TlsTransport& t_;
  };

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    if (ahead_.size() > 0) return TakeAhead(buffers);
    if (direct_) {
      ec = asio::error::would_block;
      return 0;
    }
    return beast::tcp_stream::read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    if (!direct_) return beast::tcp_stream::write_some(buffers, ec);
    ec = {};
    std::size_t taken = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::const_buffer b = *it;
      std::size_t sent = 0;
      // Once something is kept, everything after it is kept too.
      if (kept_.size() == 0 && b.size() > 0) {
        const ssize_t n = SendNow(b.data(), b.size());
        if (n > 0) sent = static_cast<std::size_t>(n);
      }
      if (sent < b.size()) {
        const std::size_t rest = b.size() - sent;
        asio::buffer_copy(kept_.prepare(rest), asio::buffer(static_cast<const char*>(b.data()) + sent, rest));
        kept_.commit(rest);
      }
      taken += b.size();
    }
    return taken;
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (ahead_.size() == 0) {
            beast::tcp_stream::async_read_some(b, std::move(handler));
            return;
          }
          const std::size_t n = TakeAhead(b);
          asio::post(get_executor(), beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
        },
        token, buffers);
  }

 private:
  template <class Buffers>
  std::size_t TakeAhead(const Buffers& buffers) {
    const std::size_t n = asio::buffer_copy(buffers, ahead_.data());
    ahead_.consume(n);
    return n;
  }
  // One send that does not wait; what it sent, or -1.
  ssize_t SendNow(const void* data, std::size_t size);

  beast::flat_buffer ahead_;
  beast::flat_buffer kept_;
  bool direct_ = false;
  int parked_ = -1;
};
// A websocket over TLS closes its TCP stream as a plain one does.
void teardown(beast::role_type role, TlsTransport& transport, beast::error_code& ec);
template <class Handler>
void async_teardown(beast::role_type role, TlsTransport& transport, Handler&& handler) {
  beast::async_teardown(role, static_cast<beast::tcp_stream&>(transport), std::forward<Handler>(handler));
}
using TlsStream = beast::ssl_stream<TlsTransport>;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::chrono::milliseconds kForever{std::chrono::hours(24 * 365)};

// A connection that Stop must be able to close. Its strand is fixed before the
// handle is registered; `close` is set and called on that strand only, so that
// it always refers to the stream the connection uses at that moment (the HTTP
// stream, or the websocket stream that took it over).
struct SessionHandle {
  explicit SessionHandle(asio::any_io_executor s) : strand(std::move(s)) {}
  const asio::any_io_executor strand;
  std::function<void()> close;  // on the strand only
  std::atomic<bool> idle{true};
  std::atomic<bool> websocket{false};

  // Asks the connection to close (from any thread); the future is ready once
  // the close has run on the strand.
  std::future<void> Cancel(const std::shared_ptr<SessionHandle>& self) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    asio::post(strand, [self, done] {
      if (self->close) self->close();
      done->set_value();
    });
    return fut;
  }
};

template <class S>
class Parked;

// The time limit of what a connection does now (wait for a request, read a
// body, write an answer), kept by one timer per connection that moves on
// lazily: setting a limit only writes a time, and the timer, when it fires,
// waits again for the limit then in force, or calls `on_expiry` once that has
// passed. So a read or a write arms and cancels no timer of its own, as a
// timed stream does: each such cancel posts a completion to the loop, which
// wakes another thread, then the connection's strand again, per request.
// Every call, and `on_expiry`, runs on the connection's strand.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& strand, std::function<void()> on_expiry);
  // The timer stops; a limit that passes later does nothing.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void After(std::chrono::steady_clock::duration limit);
  void Never();

 private:
  struct State;
  static void Arm(const std::shared_ptr<State>& st);
  static void Fired(const std::shared_ptr<State>& st, unsigned round);
  std::shared_ptr<State> st_;
};

// The open connections. Websocket connections stay here while anyone holds them,
// which may be longer than the server lives, hence the shared ownership.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<SessionHandle*, std::shared_ptr<SessionHandle>> sessions;

  std::shared_ptr<SessionHandle> Register(asio::any_io_executor strand);
  void Unregister(SessionHandle* h);
  std::vector<std::shared_ptr<SessionHandle>> List(bool only_idle);
  // Waits until no HTTP request is under way (websockets do not count).
  void WaitHttpDone(std::chrono::milliseconds limit);
};

// A budget of slots: at most `size` holders at once. Every request takes a
// slot and gives it back, so while no holder waits both are a change of an
// atomic count alone; the lock is taken only to queue a holder that waits and
// to hand a slot to one. (Under a lock taken by every request, threads that
// met on it slept in the kernel and were woken again, a futex call each.)
class SlotGate {
 public:
  explicit SlotGate(int size) : free_(size) {}
  // Waits (without holding a thread) until a slot is free and takes it.
  asio::awaitable<void> Acquire();
  // Takes a slot when one is free at once and no holder waits for one.
  bool TryAcquire();
  // Gives a slot back; a waiting holder gets it.
  void Release();
  // The slots free at this moment (none while holders wait).
  int Free() const {
    return waiting_.load(std::memory_order_relaxed) > 0 ? 0 : free_.load(std::memory_order_relaxed);
  }

 private:
  // Takes a free slot, whether holders wait or not.
  bool TakeFree();
  // Hands a free slot to the first waiting holder, when there are both.
  void HandOver();

  std::mutex mu_;
  std::atomic<int> free_;
  // Holders that wait or are about to (counted before they look at free_
  // a last time, under mu_): a slot given back while it is not zero goes to
  // the queue.
  std::atomic<int> waiting_{0};
  std::deque<std::function<void()>> waiters_;  // under mu_
};

// Threads that run the loop in place of those that run handlers. A handler
// runs on the loop thread that read its request (no hand-over to another
// thread); when a handler starts on the last thread of the loop that ran
// none, one of these joins the loop, so that the loop always has a thread
// for I/O (again a moment later, the time to wake a spare), however long
// handlers block. Not more: every thread idle in the loop is one more to be
// woken (a futex call and a switch) for work that a busy thread would take
// up a moment later. A spare that is no longer wanted stays a while (under
// a steady load the number of running handlers goes up and down between
// requests) and then sleeps again, so that the loop is not shared by more
// threads than the load of the last moments needed.
class SpareThreads {
 public:
  void Start(asio::io_context& ioc, int count, int io_threads);
  // A handler starts (+1) or ends (-1) on a thread of the loop.
  void Want(int delta);
  // After the loop has stopped: joins the threads.
  void Stop();

 private:
  void Run(asio::io_context& ioc);
  // Runs the loop while this spare is wanted (and a little after); returns
  // once it has left the loop.
  void RunWhileWanted(asio::io_context& ioc);
  // Wakes the loop for the work that this spare's last handler left queued.
  static void Leave(asio::io_context& ioc);
  // How many spares the loop needs: one for each running handler beyond the
  // io_threads - 1 that the loop's own threads can take, so that one thread
  // of the loop runs no handler.
  int Needed() const;

  // Handlers running on threads of the loop, and spares in the loop. Every
  // request changes or reads them, so they are atomics: the lock is taken only
  // to put a spare to sleep or to wake one, never on the way of a request
  // that finds enough threads in the loop.
  std::atomic<int> wanted_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};
  int io_threads_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // under mu_
  std::vector<std::thread> threads_;
};

// The slot a request holds while its handler runs: a handler slot, changed for
// a stream slot when the answer starts streaming. Gives back whatever it holds
// when it goes, an exception passing included.
class SlotLease {
 public:
  SlotLease(SlotGate& handlers, SlotGate& streams) : handlers_(handlers), streams_(streams) {}
  ~SlotLease() { Release(); }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

  asio::awaitable<void> AcquireHandler();
  // Takes a handler slot when one is free at once.
  bool TryAcquireHandler();
  // Changes the handler slot for a stream slot; false when every stream slot is
  // taken (the handler slot is kept then).
  bool MoveToStream();
  void Release();

 private:
  enum class Holds { Nothing, Handler, Stream };
  SlotGate& handlers_;
  SlotGate& streams_;
  Holds holds_ = Holds::Nothing;
};

long long NowSeconds();
bool HasNoBody(int status);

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

}  // namespace web::server_detail

namespace web {

struct Server::Impl {
  using SessionHandle = server_detail::SessionHandle;
  using tcp = server_detail::tcp;
  template <class T>
  using awaitable = boost::asio::awaitable<T>;

  Impl(const Engine& e, ServerOptions o);

  const Engine& engine;
  ServerOptions opt;
  std::shared_ptr<boost::asio::io_context> ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  std::unique_ptr<boost::asio::ssl::context> tls;
  // The loop runs on io_threads threads, and a request's handler runs on the
  // thread that read it, with no hand-over to another thread. At most
  // handler_threads handlers and stream_threads streamed answers run at once,
  // and running handlers bring spare threads (of handler_threads +
  // stream_threads) into the loop, so that a thread of the loop stays free
  // for I/O while handlers block.
  server_detail::SlotGate handler_slots;
  server_detail::SlotGate stream_slots;
  server_detail::SpareThreads spare_threads;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> pending{0};
  // Threads waiting on a connection of their own for its next request (see
  // ServerOptions::next_request_wait): no more than the handler slots free,
  // so that each can take one for the request it gets, and none while
  // requests wait for a slot.
  std::atomic<int> lingering{0};
  // Requests whose header such a wait read.
  std::atomic<std::uint64_t> lingered_headers{0};
  bool StartLinger();
  void EndLinger();
  unsigned short bound_port = 0;

  std::shared_ptr<server_detail::Registry> registry = std::make_shared<server_detail::Registry>();
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stopped = false;

  awaitable<void> Accept();
  awaitable<void> Session(tcp::socket socket);
  // The sessions over each kind of stream (server_http.cpp).
  awaitable<void> PlainSession(tcp::socket socket, std::shared_ptr<SessionHandle> handle, std::string peer,
                               unsigned short peer_port);
  awaitable<void> TlsSession(tcp::socket socket, std::shared_ptr<SessionHandle> handle, std::string peer,
                             unsigned short peer_port);
  // server_session.ipp, instantiated for both kinds of stream: ServeHttp and
  // WriteAnswer in server_http.cpp, Upgrade in server_ws.cpp.
  template <class S>
  awaitable<void> ServeHttp(std::shared_ptr<S> s, std::shared_ptr<SessionHandle> handle, std::string peer,
                            unsigned short peer_port);
  template <class S>
  awaitable<bool> WriteAnswer(S& s, server_detail::Parked<S>& parked, server_detail::Deadline& deadline, Context& ctx,
                              bool head, bool keep_alive);
  template <class S, class Req>
  awaitable<void> Upgrade(std::shared_ptr<S> s, Req req, Context& ctx, std::shared_ptr<SessionHandle> handle,
                          std::string peer);
  // Runs the chain of one request; never throws.
  void RunChain(Context& ctx);
};

extern template Server::Impl::awaitable<void> Server::Impl::ServeHttp<server_detail::PlainStream>(
    std::shared_ptr<server_detail::PlainStream>, std::shared_ptr<SessionHandle>, std::string, unsigned short);
extern template Server::Impl::awaitable<void> Server::Impl::ServeHttp<server_detail::TlsStream>(
    std::shared_ptr<server_detail::TlsStream>, std::shared_ptr<SessionHandle>, std::string, unsigned short);

}  // namespace web
