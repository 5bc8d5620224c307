/*
 * Drives HTTP, TLS and websocket exchanges with a server on the loopback address. HttpClient and
 * WsClient keep a connection and an io_context in their Impl, while RawExchange and HttpsGet open
 * a new connection per call. Where a time limit can apply, the code starts one asynchronous
 * operation and runs the io_context on the calling thread until its handler has fired. The objects
 * take no locks, so one must not be used from two threads at once.
 */
#include "support/http_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace webtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint Loopback(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Moves the body out of res but leaves its header fields in place, which is why Send can still ask
// res.keep_alive() afterwards.
HttpResponse ToResponse(http::response<http::string_body>& res) {
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.Add(f.name_string(), f.value());
  out.body = std::move(res.body());
  return out;
}

}  // namespace

struct HttpClient::Impl {
  unsigned short port;
  asio::io_context ioc;
  std::unique_ptr<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  std::optional<std::chrono::milliseconds> timeout;

  void Connect() {
    stream = std::make_unique<beast::tcp_stream>(ioc);
    stream->connect(Loopback(port));
    // Bytes left over from the old connection would be parsed as the start of the next answer.
    buffer.clear();
  }
  // Called before the write and again before the read, so each gets the full time-out: with 200 ms
  // set, one attempt in Send may take nearly 400 ms.
  void Arm() {
    if (timeout) {
      stream->expires_after(*timeout);
    } else {
      stream->expires_never();
    }
  }
  // Runs the started operation to its end; throws its failure.
  void Finish(beast::error_code& ec) {
    // run() leaves the context stopped once its work is done; without restart() the next run()
    // would return at once, before the handler has set ec.
    ioc.restart();
    ioc.run();
    // Thrown as a plain std::runtime_error, which the catch of beast::system_error in Send lets
    // through, so a time-out is not retried.
    if (ec == beast::error::timeout) throw std::runtime_error("no answer within the time-out");
    if (ec) throw beast::system_error(ec);
  }
};

HttpClient::HttpClient(unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->Connect();
}
HttpClient::~HttpClient() = default;

void HttpClient::SetTimeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }

HttpResponse HttpClient::Send(const std::string& method, const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body) {
  // The server may have closed the kept connection since the last request, which shows as a failed
  // write or read; the request is then sent once more on a new connection, and a second failure is
  // thrown.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      http::request<http::string_body> req;
      req.method_string(method);
      req.target(target);
      req.version(11);
      req.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
      for (const auto& [k, v] : headers) req.set(k, v);
      req.body() = body;
      if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
      beast::error_code ec;
      impl_->Arm();
      http::async_write(*impl_->stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
      impl_->Finish(ec);
      http::response_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      // An answer to HEAD may carry a Content-Length without a body, and the parser would
      // otherwise wait for those bytes.
      if (method == "HEAD") parser.skip(true);
      impl_->Arm();
      http::async_read(*impl_->stream, impl_->buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
      impl_->Finish(ec);
      auto res = parser.release();
      HttpResponse out = ToResponse(res);
      if (!res.keep_alive()) impl_->Connect();
      return out;
    } catch (const beast::system_error&) {
      if (attempt == 1) throw;
      impl_->Connect();
    }
  }
  return {};
}

std::string RawExchange(unsigned short port, const std::string& bytes) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(Loopback(port));
  asio::write(stream, asio::buffer(bytes));
  std::string out;
  char buf[4096];
  for (;;) {
    // The second starts anew with each read, so a server that sends something every 500 ms is read
    // until it stops or closes.
    stream.expires_after(std::chrono::seconds(1));
    beast::error_code ec;
    std::size_t n = 0;
    stream.async_read_some(asio::buffer(buf), [&](beast::error_code e, std::size_t k) {
      ec = e;
      n = k;
    });
    ioc.restart();
    ioc.run();
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

std::optional<HttpResponse> HttpsGet(unsigned short port, const std::string& target, int max_tls_version) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  if (max_tls_version != 0) SSL_CTX_set_max_proto_version(ctx.native_handle(), max_tls_version);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  beast::get_lowest_layer(stream).connect(Loopback(port));
  beast::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  // A failed handshake gives an empty result, whereas a failure to connect, write or read is
  // thrown.
  if (ec) return std::nullopt;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return ToResponse(res);
}

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  bool pong = false;
  bool closed = false;
  int close_code = 0;
};

WsClient::WsClient(unsigned short port, const std::string& target) : impl_(std::make_unique<Impl>()) {
  beast::get_lowest_layer(impl_->ws).connect(Loopback(port));
  impl_->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) impl_->pong = true;
  });
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
}

WsClient::~WsClient() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::SendText(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

bool WsClient::Read(std::string& message, int timeout_ms) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool done = false;
  impl_->ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  impl_->ioc.restart();
  impl_->ioc.run_for(std::chrono::milliseconds(timeout_ms));
  if (!done) {
    // The handler refers to this call's locals, so the cancelled read must run to its end before
    // they go out of scope.
    beast::get_lowest_layer(impl_->ws).cancel();
    impl_->ioc.restart();
    impl_->ioc.run();
    return false;
  }
  if (ec) {
    impl_->closed = true;
    impl_->close_code = static_cast<int>(impl_->ws.reason().code);
    return false;
  }
  message = beast::buffers_to_string(buffer.data());
  return true;
}

std::string WsClient::Next(std::chrono::milliseconds wait) {
  std::string message;
  if (!Read(message, static_cast<int>(wait.count()))) return "";
  return message;
}

void WsClient::Ping() { impl_->ws.ping({}); }
bool WsClient::GotPong() const { return impl_->pong; }
bool WsClient::closed() const { return impl_->closed; }
int WsClient::close_code() const { return impl_->close_code; }

void WsClient::Close() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

}  // namespace webtest
