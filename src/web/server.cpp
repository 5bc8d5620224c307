// Start, accept, stop and the handler budgets of the server. The sessions over
// plain and TLS streams live in server_http.cpp and their websocket parts in
// server_ws.cpp, so that the heavy HTTP and websocket code compiles in two
// parts side by side.
#include "web/server.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/ssl.hpp>

#include "web/server_internal.hpp"

namespace web {

namespace server_detail {

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool HasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

ssize_t TlsTransport::SendNow(const void* data, std::size_t size) {
  const int fd = parked_ >= 0 ? parked_ : socket().native_handle();
  for (;;) {
    const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void teardown(beast::role_type role, TlsTransport& transport, beast::error_code& ec) {
  beast::teardown(role, static_cast<beast::tcp_stream&>(transport), ec);
}

struct Deadline::State {
  explicit State(const asio::any_io_executor& strand) : timer(strand) {}
  asio::steady_timer timer;
  std::function<void()> on_expiry;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point armed_at = std::chrono::steady_clock::time_point::max();
  unsigned round = 0;  // the wait under way; an earlier one that completes is stale
  bool waiting = false;
  bool stopped = false;
};

Deadline::Deadline(const asio::any_io_executor& strand, std::function<void()> on_expiry)
    : st_(std::make_shared<State>(strand)) {
  st_->on_expiry = std::move(on_expiry);
}

Deadline::~Deadline() {
  st_->stopped = true;
  st_->on_expiry = nullptr;
  if (st_->waiting) st_->timer.cancel();
}

void Deadline::After(std::chrono::steady_clock::duration limit) {
  st_->at = std::chrono::steady_clock::now() + limit;
  // A later limit than the timer's waits for the timer to fire; only an
  // earlier one sets the timer again.
  if (!st_->waiting || st_->at < st_->armed_at) Arm(st_);
}

void Deadline::Never() { st_->at = std::chrono::steady_clock::time_point::max(); }

void Deadline::Arm(const std::shared_ptr<State>& st) {
  st->waiting = true;
  st->armed_at = st->at;
  st->timer.expires_at(st->at);  // a wait under way completes as cancelled, and stale
  st->timer.async_wait([st, round = ++st->round](const beast::error_code&) { Fired(st, round); });
}

void Deadline::Fired(const std::shared_ptr<State>& st, unsigned round) {
  if (st->stopped || round != st->round) return;
  st->waiting = false;
  if (st->at == std::chrono::steady_clock::time_point::max()) return;
  if (std::chrono::steady_clock::now() < st->at) {
    Arm(st);
    return;
  }
  st->at = std::chrono::steady_clock::time_point::max();
  if (st->on_expiry) st->on_expiry();
}

std::shared_ptr<SessionHandle> Registry::Register(asio::any_io_executor strand) {
  auto h = std::make_shared<SessionHandle>(std::move(strand));
  std::lock_guard lock(mu);
  sessions[h.get()] = h;
  return h;
}

void Registry::Unregister(SessionHandle* h) {
  std::lock_guard lock(mu);
  sessions.erase(h);
  cv.notify_all();
}

std::vector<std::shared_ptr<SessionHandle>> Registry::List(bool only_idle) {
  std::vector<std::shared_ptr<SessionHandle>> out;
  std::lock_guard lock(mu);
  for (auto& [k, h] : sessions) {
    if (!only_idle || h->idle.load() || h->websocket.load()) out.push_back(h);
  }
  return out;
}

void Registry::WaitHttpDone(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  cv.wait_for(lock, limit, [this] {
    for (auto& [k, h] : sessions) {
      if (!h->websocket.load()) return false;
    }
    return true;
  });
}

asio::awaitable<void> SlotGate::Acquire() {
  if (TryAcquire()) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [h] {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h]() mutable { std::move(*h)(); });
        };
        std::unique_lock lock(mu_);
        // Counted first, then a last look (unless others wait before it: the
        // queue is served in order): a Release that comes after the look
        // sees the count and hands its slot over, as the operations of both
        // sides on the two counts fall in one total order.
        waiting_.fetch_add(1);
        if (waiters_.empty() && TakeFree()) {
          waiting_.fetch_sub(1);
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
}

bool SlotGate::TakeFree() {
  // Not relaxed: this read is the last look of a holder that has just counted
  // itself as waiting, and must see a slot given back before that count.
  int free = free_.load();
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

bool SlotGate::TryAcquire() {
  // A slot given back while holders wait is theirs.
  if (waiting_.load() > 0) return false;
  return TakeFree();
}

void SlotGate::Release() {
  free_.fetch_add(1);
  if (waiting_.load() > 0) HandOver();
}

void SlotGate::HandOver() {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty() || !TakeFree()) return;
    next = std::move(waiters_.front());
    waiters_.pop_front();
    waiting_.fetch_sub(1);
  }
  next();  // the slot passes to the waiting holder
}

asio::awaitable<void> SlotLease::AcquireHandler() {
  co_await handlers_.Acquire();
  holds_ = Holds::Handler;
}

bool SlotLease::TryAcquireHandler() {
  if (!handlers_.TryAcquire()) return false;
  holds_ = Holds::Handler;
  return true;
}

bool SlotLease::MoveToStream() {
  if (holds_ != Holds::Handler) return holds_ == Holds::Stream;
  if (!streams_.TryAcquire()) return false;
  holds_ = Holds::Stream;
  handlers_.Release();
  return true;
}

void SlotLease::Release() {
  if (holds_ == Holds::Handler) handlers_.Release();
  if (holds_ == Holds::Stream) streams_.Release();
  holds_ = Holds::Nothing;
}

void SpareThreads::Start(asio::io_context& ioc, int count, int io_threads) {
  io_threads_ = std::max(1, io_threads);
  for (int i = 0; i < count; ++i) threads_.emplace_back([this, &ioc] { Run(ioc); });
}

int SpareThreads::Needed() const { return wanted_.load() - (io_threads_ - 1); }

void SpareThreads::Want(int delta) {
  wanted_.fetch_add(delta);
  if (delta <= 0 || running_.load() >= Needed()) return;
  // Taking the lock orders this change with a spare that is just going to
  // sleep: it either sees the new count or is already waiting when notified.
  { std::lock_guard lock(mu_); }
  cv_.notify_one();
}

void SpareThreads::Run(asio::io_context& ioc) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || (running_.load() < Needed() && !ioc.stopped()); });
    if (stop_) return;
    running_.fetch_add(1);
    lock.unlock();
    RunWhileWanted(ioc);
    lock.lock();
  }
}

void SpareThreads::RunWhileWanted(asio::io_context& ioc) {
  // Long against the gaps between the handlers of a steady load, which set
  // how many spares it wants from one moment to the next: leaving and being
  // woken again costs a spare several futex calls and two switches, staying
  // idle in the loop nothing more than a wake at the end of each wait.
  constexpr auto kLinger = std::chrono::milliseconds(100);
  std::optional<std::chrono::steady_clock::time_point> unwanted_since;
  while (!stopping_.load() && !ioc.stopped()) {
    ioc.run_one_for(kLinger);
    if (running_.load() <= Needed()) {
      unwanted_since.reset();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (!unwanted_since) unwanted_since = now;
    if (now - *unwanted_since < kLinger) continue;
    // Leaves, unless another spare left just before and this one is wanted again.
    if (running_.fetch_sub(1) - 1 >= Needed()) return Leave(ioc);
    running_.fetch_add(1);
    unwanted_since.reset();
  }
  running_.fetch_sub(1);
}

void SpareThreads::Leave(asio::io_context& ioc) {
  // The continuations that the last handler of this thread queued (the next
  // step of a read under way, say) were kept for this thread and moved to the
  // loop's queue when run_one_for returned, without waking another thread.
  // A thread of the loop blocked in the wait for I/O would not see them until
  // some other event came: a request could stop half read, its data in the
  // socket. Work posted from outside the loop interrupts that wait.
  asio::post(ioc, [] {});
}

void SpareThreads::Stop() {
  stopping_ = true;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace server_detail

using namespace server_detail;

Server::Impl::Impl(const Engine& e, ServerOptions o)
    : engine(e), opt(std::move(o)), ioc(std::make_shared<asio::io_context>()), acceptor(*ioc),
      handler_slots(std::max(1, opt.handler_threads)), stream_slots(std::max(0, opt.stream_threads)) {}

bool Server::Impl::StartLinger() {
  if (lingering.fetch_add(1) >= handler_slots.Free()) {
    lingering.fetch_sub(1);
    return false;
  }
  // The waiting thread is out of the loop as a handler's is.
  spare_threads.Want(1);
  return true;
}

void Server::Impl::EndLinger() {
  spare_threads.Want(-1);
  lingering.fetch_sub(1);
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
  try {
    ctx.ApplyFixedHeaders();
    // Ends a chunked answer that the handler left open.
    if (ctx.Resp().kind == Response::Kind::Streamed) ctx.Stream(ctx.Resp().status).Finish();
  } catch (...) {
    // The connection failed under the answer; the session sees it on the sink.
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
  auto handle = registry->Register(socket.get_executor());
  try {
    if (tls) {
      co_await TlsSession(std::move(socket), handle, std::move(peer), peer_port);
    } else {
      co_await PlainSession(std::move(socket), handle, std::move(peer), peer_port);
    }
  } catch (...) {
    // A failure under the session's own code (not a handler's): the connection
    // closes, the server goes on.
  }
  if (!handle->websocket.load()) {
    handle->close = nullptr;
    registry->Unregister(handle.get());
  }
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
  for (int i = 0; i < std::max(1, m.opt.io_threads); ++i) {
    m.threads.emplace_back([&m] { m.ioc->run(); });
  }
  m.spare_threads.Start(*m.ioc, std::max(1, m.opt.handler_threads) + std::max(0, m.opt.stream_threads),
                        m.opt.io_threads);
  return {};
}

unsigned short Server::port() const { return impl_->bound_port; }

std::uint64_t Server::HeadersReadWhileWaiting() const {
  return impl_->lingered_headers.load(std::memory_order_relaxed);
}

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
    std::vector<std::future<void>> closed;
    for (auto& h : m.registry->List(only_idle)) closed.push_back(h->Cancel(h));
    return closed;
  };
  cancel_where(true);
  m.registry->WaitHttpDone(m.opt.stop_grace);
  // The loop stops only once these closes ran: a websocket's close, posted to
  // its strand, would otherwise be lost with the loop, and the peer would
  // never see the connection end.
  const auto closes_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& f : cancel_where(false)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closes_by - std::chrono::steady_clock::now());
    WaitFor(f, *m.ioc, std::max(left, std::chrono::milliseconds(0)));
  }
  m.registry->WaitHttpDone(std::chrono::seconds(2));
  m.work.reset();
  m.ioc->stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
  m.spare_threads.Stop();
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
