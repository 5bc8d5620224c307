// The HTTP and websocket sessions of the server as templates over the stream
// type. Two files include it and instantiate one part each for both kinds of
// stream: the HTTP sessions (server_http.cpp) and the websocket connections
// (server_ws.cpp), so that the two compile side by side. Each part is
// instantiated for both streams in one file, as most of what the two
// instantiations use (Beast's parsers, serializers and composed operations
// over the TCP stream, Asio's handlers) is the same for both and is then
// compiled once.
#pragma once

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "web/body_file.hpp"
#include "web/gzip.hpp"
#include "web/server_internal.hpp"
#include "web/websocket.hpp"

namespace web::server_detail {

namespace http = beast::http;
namespace websocket = beast::websocket;
using WsRequest = http::request<http::string_body>;

// The body of a request as the parser reads it: in memory up to a limit, then
// in an unnamed temporary file that takes what was in memory and the rest as
// it arrives, so that no body larger than the limit is ever held in memory.
struct SpoolBody {
  struct value_type {
    std::string memory;
    std::shared_ptr<BodyFile> file;
    std::size_t memory_limit = 1024 * 1024;
    std::string folder;
    std::string error;  // why the body could not be stored
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length && *length > body_.memory_limit) {
        ToFile(ec);
      } else if (length) {
        body_.memory.reserve(static_cast<std::size_t>(*length));
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b = *it;
        if (!body_.file && body_.memory.size() + b.size() > body_.memory_limit && !ToFile(ec)) return taken;
        if (body_.file) {
          if (!body_.file->Append(static_cast<const char*>(b.data()), b.size(), body_.error)) {
            ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
            return taken;
          }
        } else {
          body_.memory.append(static_cast<const char*>(b.data()), b.size());
        }
        taken += b.size();
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    // Moves the body to a new temporary file; false (ec set) when it cannot.
    bool ToFile(beast::error_code& ec) {
      if (body_.file) return true;
      body_.file = BodyFile::Create(body_.folder, body_.error);
      if (!body_.file || !body_.file->Append(body_.memory.data(), body_.memory.size(), body_.error)) {
        body_.file.reset();
        ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        return false;
      }
      std::string().swap(body_.memory);
      return true;
    }
    value_type& body_;
  };
};
using BodyParser = http::request_parser<SpoolBody>;

template <class S>
tcp::socket& RawSocket(S& s) {
  return beast::get_lowest_layer(s).socket();
}

// The socket of a keep-alive connection while it is out of the loop. The wait
// for the next request on the thread that answered (ReadHeaderLingering)
// takes it out, so that its data wakes that thread alone, not also a thread
// of the loop; it goes back only when the connection needs the loop (a wait
// that got no whole request, a body still to come, an answer that the socket
// does not take at once, a streamed answer, any refusal or close). So a
// client that sends each request as soon as it has the answer is served
// with its socket out of the loop throughout, without changing the loop's
// set of sockets per request. Everything on the connection's strand; a
// socket still out when the session ends is closed here.
template <class S>
class Parked {
 public:
  explicit Parked(S& s) : s_(s) {}
  ~Parked() {
    if (fd_ >= 0) ::close(fd_);
  }
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;

  // The socket's descriptor, in the loop or not.
  int fd() { return fd_ >= 0 ? fd_ : RawSocket(s_).native_handle(); }

  // Takes the socket out of the loop (when it is not yet); false when it
  // cannot, and it stays in then.
  bool Out() {
    if (fd_ >= 0) return true;
    tcp::socket& socket = RawSocket(s_);
    beast::error_code ec;
    // The protocol that Back needs to give the descriptor to the loop again,
    // asked of the socket (a system call) the first time only: it is the
    // connection's for as long as it lasts.
    if (!protocol_) {
      auto local = socket.local_endpoint(ec);
      if (ec) return false;
      protocol_ = local.protocol();
    }
    fd_ = socket.release(ec);
    if (ec) {
      fd_ = -1;
      return false;
    }
    if constexpr (std::is_same_v<S, TlsStream>) s_.next_layer().SetParked(fd_);
    return true;
  }

  // Puts the socket back in the loop (when it is out); false when it cannot,
  // and it is closed then, so that every later operation fails.
  bool Back() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if constexpr (std::is_same_v<S, TlsStream>) s_.next_layer().SetParked(-1);
    beast::error_code ec;
    RawSocket(s_).assign(*protocol_, fd, ec);
    if (!ec) return true;
    ::close(fd);
    return false;
  }

 private:
  S& s_;
  std::optional<tcp> protocol_;
  int fd_ = -1;
};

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

  websocket::stream<S>& stream() { return ws_; }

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
    // `completed` is set and read on the strand only: a write that completes
    // just as its time runs out is never cut off afterwards.
    struct Write {
      std::promise<beast::error_code> done;
      bool completed = false;
    };
    auto w = std::make_shared<Write>();
    auto fut = w->done.get_future();
    asio::post(strand_, [this, text, w] {
      ws_.text(true);
      ws_.async_write(asio::buffer(text.data(), text.size()), [w](beast::error_code e, std::size_t) {
        w->completed = true;
        w->done.set_value(e);
      });
    });
    if (!WaitFor(fut, *ioc_, timeout)) {
      if (ioc_->stopped()) {
        if (error) *error = "server stopped";
        return false;
      }
      // A peer that takes no data: close the connection under the write.
      asio::post(strand_, [this, w, keep = self_.lock()] {
        if (!w->completed) CloseSocketNow();
      });
      if (!WaitFor(fut, *ioc_, kForever)) {
        if (error) *error = "server stopped";
        return false;
      }
      beast::error_code ec = fut.get();
      if (!ec) return true;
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
    asio::post(strand_, [this, keep = self_.lock()] { CloseSocketNow(); });
  }
  // The same, on the connection's strand.
  void CloseSocketNow() {
    beast::error_code ec;
    RawSocket(ws_).shutdown(tcp::socket::shutdown_both, ec);
    RawSocket(ws_).close(ec);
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

// A handler runs within its session's turn on the connection, so streamed
// output is written synchronously; the watchdog shuts the socket down when a write takes longer
// than the write time-out, which makes the write fail. A write that is done
// (the watchdog gone) is never cut off, even when the timer fired just then.
class Watchdog {
 public:
  Watchdog(asio::io_context& ioc, int fd, std::chrono::milliseconds timeout)
      : timer_(ioc), state_(std::make_shared<State>()) {
    timer_.expires_after(timeout);
    timer_.async_wait([fd, state = state_](beast::error_code ec) {
      if (ec) return;
      std::lock_guard lock(state->mu);
      if (!state->done) ::shutdown(fd, SHUT_RDWR);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(state_->mu);
      state_->done = true;
    }
    timer_.cancel();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State {
    std::mutex mu;
    bool done = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

template <class S>
class Sink final : public StreamSink {
 public:
  Sink(asio::io_context& ioc, S& stream, Parked<S>& parked, SlotLease& lease, bool head, bool keep_alive,
       std::chrono::milliseconds write_timeout)
      : ioc_(ioc), s_(stream), parked_(parked), lease_(lease), head_(head), keep_alive_(keep_alive),
        timeout_(write_timeout) {}

  bool Begin(int status, const Headers& headers) override {
    if (began_) return !failed_;
    began_ = true;
    // A stream is written through the loop's socket.
    if (!parked_.Back()) {
      failed_ = true;
      return false;
    }
    // From its first byte on, a stream holds a stream slot instead of a
    // handler slot; with every stream slot taken it is answered 503.
    if (!lease_.MoveToStream()) {
      busy_ = true;
      failed_ = true;
      return false;
    }
    failed_ = true;  // until the header is out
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

  bool failed() const { return failed_; }
  // True when the answer could not stream because every stream slot was taken.
  bool busy() const { return busy_; }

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
  Parked<S>& parked_;
  SlotLease& lease_;
  bool head_, keep_alive_;
  std::chrono::milliseconds timeout_;
  bool began_ = false, finished_ = false, failed_ = false, busy_ = false, chunked_ = true;
};

// The thread that answered waits for the connection's next request
// (ServerOptions::next_request_wait) only after a handler that took at least
// this long (one that waited on the database, typically). Such handlers leave the
// loop's threads asleep most of the time, so that the thread would go to
// sleep anyway. After quick handlers the loop's threads find other
// connections' work as they finish; waiting on one connection would put a
// thread to sleep that would otherwise have gone on working.
inline constexpr std::chrono::microseconds kLingerAfter{50};

struct Lingered {
  bool header = false;  // the header is parsed (or failed to parse: `ec`)
  beast::error_code ec;
};

// Whether the stream holds nothing of the connection's input beyond what the
// socket has: TLS keeps the bytes taken ahead and the records it has
// decrypted but not yet given.
inline bool HoldsNoInput(PlainStream&) { return true; }
inline bool HoldsNoInput(TlsStream& s) {
  return s.next_layer().Ahead().size() == 0 && SSL_has_pending(s.native_handle()) == 0;
}

// Parses into `parser` what `buffer` holds; true when the header is done or
// failed to parse (`out.header`, `out.ec`).
template <class Parser>
bool ParseHeaderPart(beast::flat_buffer& buffer, Parser& parser, Lingered& out) {
  buffer.consume(parser.put(buffer.data(), out.ec));
  if (out.ec == http::error::need_more) {
    out.ec = {};
    return false;
  }
  if (out.ec || parser.is_header_done()) out.header = true;
  return out.header;
}

// Decrypts what was taken ahead of the TLS layer into `buffer` and parses the
// header from it, on this thread and without waiting for more. What is not
// decrypted yet stays with the TLS layer for the loop's read; what the TLS
// layer had to send and the socket did not take at once is kept for SendKept.
template <class Parser>
void DecryptAhead(TlsStream& s, beast::flat_buffer& buffer, Parser& parser, Lingered& out) {
  TlsTransport& transport = s.next_layer();
  if (transport.Ahead().size() == 0) return;
  TlsTransport::Direct direct(transport);
  for (;;) {
    beast::error_code ec;
    const std::size_t n = s.read_some(buffer.prepare(beast::read_size(buffer, 65536)), ec);
    // would_block once everything taken is decrypted; any other failure is
    // met again by the loop's read.
    if (ec) break;
    buffer.commit(n);
    if (ParseHeaderPart(buffer, parser, out)) break;
  }
}

// Sends, asynchronously, what the TLS layer wrote under TlsTransport::Direct
// that the socket did not take at once; false when the connection failed.
inline asio::awaitable<bool> SendKept(TlsTransport& transport) {
  if (transport.Kept().size() == 0) co_return true;
  auto [ec, n] =
      co_await asio::async_write(static_cast<beast::tcp_stream&>(transport), transport.Kept().data(), kTuple);
  transport.Kept().consume(transport.Kept().size());
  co_return !ec;
}

// Waits up to `linger` for the next request on a connection, and parses its
// header from what came, without waiting for more. `fd` is the socket's,
// out of the loop (Parked), so that its data wakes this thread alone. Over
// plain TCP the bytes go to `buffer` as they come; over TLS they are taken
// ahead of the TLS layer and decrypted as they come. Either way the reads
// stop once the header is whole, so that a request that came in one piece
// costs one read, not a second one that finds nothing more. Anything not done
// here (the rest of a header that has not come yet, the end of the stream,
// a failure) is left to the loop's read once the socket is back, which finds
// the bytes read so far in `buffer` (and, over TLS, in the TLS layer).
template <class S, class Parser>
Lingered ReadHeaderLingering(S& s, int fd, beast::flat_buffer& buffer, Parser& parser,
                             std::chrono::microseconds linger) {
  constexpr bool kTls = std::is_same_v<S, TlsStream>;
  constexpr std::size_t kAheadLimit = 65536;
  Lingered out;
  timespec wait{static_cast<time_t>(linger.count() / 1000000), static_cast<long>(linger.count() % 1000000) * 1000};
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::ppoll(&p, 1, &wait, nullptr);
  } while (ready < 0 && errno == EINTR);
  while (ready > 0 && (p.revents & POLLIN)) {
    beast::flat_buffer* into = &buffer;
    if constexpr (kTls) {
      into = &s.next_layer().Ahead();
      if (into->size() >= kAheadLimit) break;
    }
    auto room = into->prepare(beast::read_size(*into, 65536));
    ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    into->commit(static_cast<std::size_t>(n));
    if constexpr (kTls) {
      DecryptAhead(s, buffer, parser, out);
      if (out.header) break;
    } else {
      if (ParseHeaderPart(buffer, parser, out)) break;
    }
  }
  return out;
}

// The status line and fields of an answer's header and the blank line after
// them, as Beast's serializer writes them: "HTTP/1.1 200 OK", then each field
// as "name: value" in the header's order.
inline void AppendStatusLine(std::string& out, unsigned version, unsigned code, std::string_view reason) {
  const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                       static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line).append(reason).append("\r\n", 2);
}

inline void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ", 2).append(value).append("\r\n", 2);
}

template <class Fields>
void AppendHeader(std::string& out, const http::header<false, Fields>& h) {
  const auto reason = h.reason();
  AppendStatusLine(out, h.version(), h.result_int(), {reason.data(), reason.size()});
  for (const auto& f : h) {
    const auto name = f.name_string();
    const auto value = f.value();
    AppendField(out, {name.data(), name.size()}, {value.data(), value.size()});
  }
  out.append("\r\n", 2);
}

// The header text of an answer with a body of `body_size` bytes, written
// from its fields as they are, when Beast's message would keep them so (see
// WriteAnswer): each name once, no Connection field (the message rewrites it
// for keep-alive), a Date among them, no value with blanks at its ends, and a
// status that has a body; Content-Length and Transfer-Encoding are the
// message's own, as there. The text is then AppendHeader's of that message:
// the fields in their order, "Connection: close" when the connection ends,
// and the length. False, with nothing written, for any other answer.
inline bool AppendPlainHeader(std::string& out, int status, const Headers& headers, std::size_t body_size,
                              bool keep_alive) {
  if (status < 200 || status > 599 || HasNoBody(status)) return false;
  auto skipped = [](std::string_view name) {
    return EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding");
  };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  bool dated = false;
  const auto& fields = headers.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [name, value] = fields[i];
    if (skipped(name)) continue;
    if (EqualsNoCase(name, "Connection")) return false;
    if (!value.empty() && (blank(value.front()) || blank(value.back()))) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (EqualsNoCase(fields[j].first, name)) return false;
    dated = dated || EqualsNoCase(name, "Date");
  }
  if (!dated) return false;
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  AppendStatusLine(out, 11, static_cast<unsigned>(status), {reason.data(), reason.size()});
  for (const auto& [name, value] : fields)
    if (!skipped(name)) AppendField(out, name, value);
  if (!keep_alive) AppendField(out, "Connection", "close");
  AppendField(out, "Content-Length", std::to_string(body_size));
  out.append("\r\n", 2);
  return true;
}

// Sends the header text and the body without waiting, in one system call when
// the socket takes them at once; what was sent is dropped from both. False
// when the socket took less (`failed` tells whether the connection failed).
inline bool SendNow(int fd, std::string_view& head, std::string_view& body, bool& failed) {
  failed = false;
  while (!head.empty() || !body.empty()) {
    iovec iov[2];
    int n = 0;
    if (!head.empty()) iov[n++] = {const_cast<char*>(head.data()), head.size()};
    if (!body.empty()) iov[n++] = {const_cast<char*>(body.data()), body.size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    const ssize_t r = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      failed = errno != EAGAIN && errno != EWOULDBLOCK;
      return false;
    }
    std::size_t sent = static_cast<std::size_t>(r);
    const std::size_t from_head = std::min(sent, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(sent - from_head);
  }
  return true;
}

// Writes an answer: its header (AppendHeader's text) and body. It first goes
// out directly, which completes on the calling thread in the common case,
// with the socket in the loop or out of it; what the socket does not take at
// once is written asynchronously, the socket back in the loop. Over TLS the
// answer is encrypted on this thread; a TLS layer that would have to read
// meanwhile (a renegotiation) fails it.
inline constexpr std::size_t kJoinedTlsWrite = 16 * 1024;

template <class S>
asio::awaitable<bool> WriteMessage(S& s, Parked<S>& parked, std::string_view head, std::string_view body) {
  if constexpr (std::is_same_v<S, PlainStream>) {
    bool failed = false;
    if (SendNow(parked.fd(), head, body, failed)) co_return true;
    if (failed || !parked.Back()) co_return false;
    const std::array<asio::const_buffer, 2> rest{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(s, rest, kTuple);
    co_return !ec;
  } else {
    TlsTransport& transport = s.next_layer();
    beast::error_code ec;
    {
      TlsTransport::Direct direct(transport);
      // A small answer goes in one piece, so that header and body share their
      // TLS records; a larger one header first (the TLS layer would copy
      // that much anyway to join the two).
      if (body.size() <= kJoinedTlsWrite) {
        std::string joined;
        joined.reserve(head.size() + body.size());
        joined.append(head).append(body);
        asio::write(s, asio::buffer(joined), ec);
      } else {
        asio::write(s, asio::buffer(head), ec);
        if (!ec) asio::write(s, asio::buffer(body), ec);
      }
    }
    if (transport.Kept().size() == 0) co_return !ec;
    if (!parked.Back()) co_return false;
    const bool sent = co_await SendKept(transport);
    co_return sent && !ec;
  }
}

// The target of a request whose header could not be read, from its request
// line in the bytes read so far; "" when there is none.
inline std::string TargetOfRequestLine(const beast::flat_buffer& buffer) {
  std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.data().size());
  text = text.substr(0, std::min(text.find("\r\n"), std::size_t{8192}));
  std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = text.substr(first + 1);
  std::size_t second = rest.find(' ');
  if (second == std::string_view::npos) return {};
  return std::string(rest.substr(0, second));
}

// One of the server's own refusals; the connection closes after it.
template <class S>
asio::awaitable<void> SendSimple(S& s, Deadline& deadline, const ServerOptions& opt, http::status status,
                                 std::string_view text, std::string_view target) {
  http::response<http::string_body> res{status, 11};
  std::optional<ServerOptions::Refusal> own;
  if (opt.refusal) own = opt.refusal(static_cast<int>(status), text, target);
  res.set(http::field::content_type, own ? own->content_type : std::string("text/plain; charset=utf-8"));
  res.set(http::field::date, HttpDate(NowSeconds()));
  res.keep_alive(false);
  res.body() = own ? std::move(own->body) : std::string(text);
  res.prepare_payload();
  deadline.After(std::chrono::seconds(10));
  co_await http::async_write(s, res, kTuple);
}

template <class S>
asio::awaitable<void> Shutdown(S& s, Deadline& deadline) {
  if constexpr (std::is_same_v<S, TlsStream>) {
    deadline.After(std::chrono::seconds(2));
    co_await s.async_shutdown(kTuple);
  } else {
    beast::error_code ec;
    s.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

}  // namespace web::server_detail

namespace web {

template <class S>
server_detail::asio::awaitable<void> Server::Impl::ServeHttp(std::shared_ptr<S> s,
                                                             std::shared_ptr<SessionHandle> handle,
                                                             std::string peer, unsigned short peer_port) {
  using namespace server_detail;
  beast::flat_buffer buffer;
  bool first = true;
  bool is_tls = std::is_same_v<S, TlsStream>;
  // The limits of the connection's phases: no timed reads or writes of the
  // stream (see Deadline). A limit that passes closes the socket, which fails
  // the operation under way.
  beast::get_lowest_layer(*s).expires_never();
  Deadline deadline(s->get_executor(), [weak = std::weak_ptr<S>(s)] {
    if (auto p = weak.lock()) {
      beast::error_code ec;
      beast::get_lowest_layer(*p).socket().close(ec);
    }
  });
  bool linger = false;  // wait for the next request on this thread (the last handler was slow)
  Parked<S> parked(*s);
  for (;;) {
    handle->idle = true;
    if (stopping.load()) break;
    BodyParser parser;
    parser.header_limit(static_cast<std::uint32_t>(opt.header_limit));
    parser.body_limit(boost::none);  // set once the content type is known
    parser.get().body().memory_limit = opt.body_memory_limit;
    parser.get().body().folder = opt.spool_folder;
    deadline.After(first ? opt.header_timeout : opt.idle_timeout);
    beast::error_code hec;
    bool have_header = false;
    if (linger && opt.next_request_wait.count() > 0 && buffer.size() == 0 && HoldsNoInput(*s) &&
        StartLinger()) {
      struct Turn {
        Impl& server;
        ~Turn() { server.EndLinger(); }
      } turn{*this};
      if (parked.Out()) {
        Lingered got = ReadHeaderLingering(*s, parked.fd(), buffer, parser, opt.next_request_wait);
        have_header = got.header;
        hec = got.ec;
        if (have_header) lingered_headers.fetch_add(1, std::memory_order_relaxed);
      }
    }
    // What the wait did not bring whole (the rest of the header, a body, the
    // end of the stream, a failure) the loop reads.
    if ((!have_header || hec || !parser.is_done()) && !parked.Back()) break;
    if constexpr (std::is_same_v<S, TlsStream>) {
      if (s->next_layer().Kept().size() > 0 && (!parked.Back() || !co_await SendKept(s->next_layer()))) break;
    }
    first = false;
    if (!have_header) {
      auto [ec, n] = co_await http::async_read_header(*s, buffer, parser, kTuple);
      hec = ec;
    }
    if (hec) {
      // The parser takes the request line out of the buffer once it is whole.
      const std::string target = !parser.get().target().empty() ? std::string(parser.get().target())
                                                                 : TargetOfRequestLine(buffer);
      if (hec == http::error::body_limit) {
        co_await SendSimple(*s, deadline, opt, http::status::payload_too_large, "413 Request Entity Too Large", target);
      } else if (hec == http::error::header_limit) {
        co_await SendSimple(*s, deadline, opt, http::status::request_header_fields_too_large,
                            "431 Request Header Fields Too Large", target);
      } else if (hec != http::error::end_of_stream && hec != beast::error::timeout &&
                 hec != asio::error::operation_aborted && hec != asio::error::eof &&
                 hec != asio::error::connection_reset && hec.category() == beast::error_code(http::error::bad_target).category()) {
        co_await SendSimple(*s, deadline, opt, http::status::bad_request, "400 Bad Request", target);
      }
      break;
    }
    handle->idle = false;
    auto& head = parser.get();
    bool multipart = ParseMediaType(std::string_view(head[http::field::content_type])).type == "multipart/form-data";
    std::size_t limit = multipart ? opt.multipart_limit : opt.body_limit;
    if (multipart && opt.multipart_limit_of) {
      if (auto chosen = opt.multipart_limit_of(std::string_view(head.target()))) limit = *chosen;
    }
    const std::string target(head.target());
    if (auto len = parser.content_length(); len && *len > limit) {
      if (!parked.Back()) break;
      co_await SendSimple(*s, deadline, opt, http::status::payload_too_large, "413 Request Entity Too Large", target);
      break;
    }
    parser.body_limit(limit);
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      if (!parked.Back()) break;
      http::response<http::empty_body> cont{http::status::continue_, 11};
      deadline.After(opt.write_timeout);
      auto [cec, cn] = co_await http::async_write(*s, cont, kTuple);
      if (cec) break;
    }
    if (!parser.is_done()) {
      deadline.After(opt.body_timeout);
      auto [bec, bn] = co_await http::async_read(*s, buffer, parser, kTuple);
      if (bec) {
        if (bec == http::error::body_limit) {
          co_await SendSimple(*s, deadline, opt, http::status::payload_too_large, "413 Request Entity Too Large",
                              target);
        } else if (!parser.get().body().error.empty()) {
          co_await SendSimple(*s, deadline, opt, http::status::internal_server_error,
                              "500 The request body could not be stored", target);
        }
        break;
      }
    }
    deadline.Never();
    http::request<SpoolBody> req = parser.release();

    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.Add(f.name_string(), f.value());
    r.body = std::move(req.body().memory);
    r.body_file = std::move(req.body().file);
    r.peer_address = peer;
    r.peer_port = peer_port;
    r.tls = is_tls;
    const bool head_request = req.method() == http::verb::head;
    bool keep_alive = req.keep_alive() && !stopping.load();

    if (pending.load() >= opt.max_pending) {
      if (!parked.Back()) break;
      co_await SendSimple(*s, deadline, opt, http::status::service_unavailable, "503 Service Unavailable", target);
      break;
    }
    auto ctx = std::make_unique<Context>(&engine, std::move(r));
    bool streamed_ok = true, stream_busy = false, lost = false;
    {
      struct Pending {
        std::atomic<std::size_t>& n;
        explicit Pending(std::atomic<std::size_t>& count) : n(count) { n.fetch_add(1); }
        ~Pending() { n.fetch_sub(1); }
      } counted(pending);
      SlotLease lease(handler_slots, stream_slots);
      Sink<S> sink(*ioc, *s, parked, lease, head_request, keep_alive, opt.write_timeout);
      ctx->SetStreamSink(&sink);
      // A wait for a slot lets the loop run the connection's strand: the
      // socket goes back to the loop first.
      if (!lease.TryAcquireHandler()) {
        lost = !parked.Back();
        if (!lost) co_await lease.AcquireHandler();
      }
      if (!lost) {
        spare_threads.Want(1);
        const auto started = std::chrono::steady_clock::now();
        RunChain(*ctx);
        linger = std::chrono::steady_clock::now() - started >= kLingerAfter;
        spare_threads.Want(-1);
      }
      ctx->SetStreamSink(nullptr);
      streamed_ok = !sink.failed();
      stream_busy = sink.busy();
    }

    if (lost) break;
    Response& resp = ctx->Resp();
    if (resp.kind == Response::Kind::Upgrade) {
      if (!parked.Back()) break;
      WsRequest handshake(std::move(req.base()));
      co_await Upgrade(s, std::move(handshake), *ctx, handle, peer);
      co_return;
    }
    if (resp.kind == Response::Kind::Streamed) {
      if (stream_busy) {
        if (!parked.Back()) break;
        co_await SendSimple(*s, deadline, opt, http::status::service_unavailable, "503 Service Unavailable", target);
      }
      if (!streamed_ok) break;
    } else {
      bool ok = co_await WriteAnswer(*s, parked, deadline, *ctx, head_request, keep_alive);
      if (!ok) break;
    }
    if (!keep_alive) {
      if (!parked.Back()) break;
      co_await Shutdown(*s, deadline);
      break;
    }
  }
}

template <class S>
server_detail::asio::awaitable<bool> Server::Impl::WriteAnswer(S& s, server_detail::Parked<S>& parked,
                                                               server_detail::Deadline& deadline, Context& ctx,
                                                               bool head, bool keep_alive) {
  using namespace server_detail;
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
  deadline.After(opt.write_timeout);

  if (resp.kind == Response::Kind::Buffer) {
    std::string body = gzip ? GzipCompress(resp.body) : std::move(resp.body);
    std::string text;
    text.reserve(256);
    if (head) {
      http::response<http::empty_body> res{static_cast<http::status>(status), 11};
      fill(res);
      if (!HasNoBody(status)) res.content_length(body.size());
      AppendHeader(text, res.base());
      co_return co_await WriteMessage(s, parked, text, {});
    }
    if (AppendPlainHeader(text, status, resp.headers, body.size(), keep_alive))
      co_return co_await WriteMessage(s, parked, text, body);
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    fill(res);
    res.body() = std::move(body);
    res.prepare_payload();
    AppendHeader(text, res.base());
    co_return co_await WriteMessage(s, parked, text, res.body());
  }

  // A file, or a part of one, written through the loop's socket.
  if (!parked.Back()) co_return false;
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
    deadline.After(opt.write_timeout);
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

template <class S, class Req>
server_detail::asio::awaitable<void> Server::Impl::Upgrade(std::shared_ptr<S> s, Req req, Context& ctx,
                                                           std::shared_ptr<SessionHandle> handle, std::string peer) {
  using namespace server_detail;
  // The websocket stream takes the connection over; from here on Stop closes
  // it through the websocket (the HTTP stream is left moved-from).
  auto conn = std::make_shared<WsConnection<S>>(ioc, websocket::stream<S>(std::move(*s)), peer);
  conn->self_ = conn;
  std::weak_ptr<WsConnection<S>> weak = conn;
  handle->close = [weak] {
    if (auto c = weak.lock()) c->CloseSocketNow();
  };
  auto& ws = conn->stream();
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
  if (!ctx.Resp().on_upgrade) {
    // A refused connection: its one message, the close frame, and the wait
    // for the peer's close (a few seconds at most) run on the loop, so no
    // thread waits on the peer.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
    const std::string farewell = std::move(ctx.Resp().upgrade_farewell);
    if (!farewell.empty()) {
      ws.text(true);
      auto [wec, wn] = co_await ws.async_write(asio::buffer(farewell), kTuple);
      if (wec) co_return;
    }
    co_await ws.async_close(websocket::close_code::normal, kTuple);
    co_return;
  }
  handle->websocket = true;  // Session() leaves the handle registered from here on
  // The handle stays registered while anyone holds the connection, so that Stop
  // can close it; the last holder unregisters it.
  // Built in place: a temporary copied into the shared one would unregister
  // the handle as it goes, at once, and Stop would no longer find it.
  struct Tracker {
    Tracker(std::shared_ptr<Registry> r, SessionHandle* handle) : registry(std::move(r)), h(handle) {}
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    ~Tracker() { registry->Unregister(h); }
    std::shared_ptr<Registry> registry;
    SessionHandle* h;
  };
  auto tracker = std::make_shared<Tracker>(registry, handle.get());
  std::shared_ptr<WebSocket> tracked(conn.get(), [conn, tracker](WebSocket*) mutable {
    conn.reset();
    tracker.reset();
  });
  // The open handler gets a thread of its own: it may block (reading the
  // connection, for example) without taking a thread of the server's loop.
  auto on_open = std::move(ctx.Resp().on_upgrade);
  std::thread([on_open = std::move(on_open), tracked]() mutable {
    try {
      if (on_open) on_open(tracked);
    } catch (...) {
      // A failing open handler must not take the server down; the connection closes.
    }
    tracked.reset();
  }).detach();
  co_return;
}

}  // namespace web

namespace web {

// The websocket parts are instantiated in server_ws.cpp only.
extern template server_detail::asio::awaitable<void> Server::Impl::Upgrade<server_detail::PlainStream>(
    std::shared_ptr<server_detail::PlainStream>, server_detail::WsRequest, Context&, std::shared_ptr<SessionHandle>,
    std::string);
extern template server_detail::asio::awaitable<void> Server::Impl::Upgrade<server_detail::TlsStream>(
    std::shared_ptr<server_detail::TlsStream>, server_detail::WsRequest, Context&, std::shared_ptr<SessionHandle>,
    std::string);

}  // namespace web
