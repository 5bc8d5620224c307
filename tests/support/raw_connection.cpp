/*
 * Exchanges raw bytes with a loopback server over plain TCP or TLS, so that a test decides what is
 * sent and when. Received bytes collect in got, which ReadSome appends to and ReadUntil searches;
 * nothing here empties it, so a test clears it between answers. Both read loops work against a
 * deadline fixed at their start. Sending and reading need connected() to be true.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

struct RawConnection::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// Waits until the descriptor is ready for `events` or `end` has passed.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // Less than a whole millisecond left counts as passed.
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

RawConnection::RawConnection(unsigned short port, int receive_buffer, bool tls)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  // Set before connect, because TCP settles its window scale while connecting.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected_ || !tls) return;
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  tls_->ssl = tls_->ctx ? SSL_new(tls_->ctx) : nullptr;
  connected_ = tls_->ssl && SSL_set_fd(tls_->ssl, fd_) == 1 && SSL_connect(tls_->ssl) == 1;
  // From here on no read may wait past its time: a record that holds no
  // data (a session ticket) must not block a read.
  if (connected_) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawConnection::~RawConnection() {
  tls_.reset();
  ::close(fd_);
}

bool RawConnection::connected() const { return connected_; }

bool RawConnection::Send(const std::string& bytes) {
  if (!tls_) return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // After a wait OpenSSL requires the retry to pass the same data, so the call is repeated with
    // bytes unchanged.
    const int n = SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n == static_cast<int>(bytes.size())) return true;
    const int err = SSL_get_error(tls_->ssl, n);
    if (err == SSL_ERROR_WANT_WRITE && WaitFor(fd_, POLLOUT, end)) continue;
    if (err == SSL_ERROR_WANT_READ && WaitFor(fd_, POLLIN, end)) continue;
    return false;
  }
}

bool RawConnection::ReadUntilClosed(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const Read r = ReadSome(end);
    if (r != Read::Some) return r == Read::Closed;
  }
}

bool RawConnection::ReadUntil(const std::string& text, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  // The search covers all of got, so text split over two reads is found, as is text left from an
  // earlier answer.
  while (got.find(text) == std::string::npos) {
    if (ReadSome(end) != Read::Some) return false;
  }
  return true;
}

void RawConnection::EndSending() {
  // The TLS closing alert must go out before the write side is shut; reading stays possible.
  if (tls_) SSL_shutdown(tls_->ssl);
  ::shutdown(fd_, SHUT_WR);
}

RawConnection::Read RawConnection::ReadSome(std::chrono::steady_clock::time_point end) {
  char buf[65536];
  if (!tls_) {
    if (!WaitFor(fd_, POLLIN, end)) return Read::TimedOut;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return Read::Closed;
    got.append(buf, static_cast<std::size_t>(n));
    return Read::Some;
  }
  // Bytes already decrypted inside the SSL object do not show in poll, so waiting on the socket
  // could time out with data at hand.
  if (SSL_pending(tls_->ssl) == 0 && !WaitFor(fd_, POLLIN, end)) return Read::TimedOut;
  const int n = SSL_read(tls_->ssl, buf, sizeof buf);
  if (n > 0) {
    got.append(buf, static_cast<std::size_t>(n));
    return Read::Some;
  }
  const int err = SSL_get_error(tls_->ssl, n);
  // No application data was ready, for instance after a session ticket: Some with got unchanged
  // sends the caller round again under the same deadline.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return Read::Some;
  return Read::Closed;
}

}  // namespace webtest
