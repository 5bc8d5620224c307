/*
 * Gives tests local TCP peers whose behaviour is a handler function. FakePeer accepts on one
 * thread and runs the handler for each connection on another, passing it a PeerConnection that
 * buffers what it receives. mu_ guards the worker and descriptor lists, which the acceptor, the
 * workers and Stop share. SilentPeer builds on FakePeer with a handler that blocks until
 * destruction, while RefusingPort holds a bound socket and no thread.
 */
#include "support/fake_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace morvane::test {

// Bytes after the newline stay in buffer_ for the next ReadLine or ReadBytes: from "A\r\nBC" the
// line is "A\r\n" and "BC" remains.
bool PeerConnection::ReadLine(std::string& line) {
  for (;;) {
    if (auto pos = buffer_.find('\n'); pos != std::string::npos) {
      line = buffer_.substr(0, pos + 1);
      buffer_.erase(0, pos + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool PeerConnection::ReadBytes(size_t n, std::string& out) {
  while (buffer_.size() < n) {
    char chunk[4096];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return true;
}

bool PeerConnection::Write(const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed connection into
    // an error return instead of a SIGPIPE that could end the test process.
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

FakePeer::FakePeer(Handler handler, unsigned port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake peer: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake peer: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakePeer::~FakePeer() { Stop(); }

void FakePeer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // the listener was shut down
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    accepted_++;
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      PeerConnection conn(fd);
      try {
        handler_(conn);
      } catch (...) {
        // A failing fake only closes its connection; the test sees the effect.
      }
      // Removing the descriptor before closing it, under the lock, keeps Stop from shutting down a
      // number the system has already given to something else.
      std::lock_guard inner(mu_);
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      ::close(fd);
    });
  }
}

void FakePeer::Stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor is joined, no new worker or descriptor can be added behind the lists read
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Workers take mu_ as they finish, so joining them under the lock would deadlock; the list is
  // swapped out and joined afterwards.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

SilentPeer::SilentPeer()
    : peer_([this](PeerConnection&) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_; });
      }) {}

// done_ must be set before peer_ is destroyed, since its Stop joins the handlers waiting on cv_
// and a socket shutdown does not wake them.
SilentPeer::~SilentPeer() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("refusing port: cannot bind on 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

void RefusingPort::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace morvane::test
