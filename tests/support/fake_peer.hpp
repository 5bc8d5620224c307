#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

// A connection accepted by a FakePeer, with blocking line and byte helpers for
// writing small protocol fakes (SMTP, HTTP, model and object-store peers).
class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}

  // Reads up to and including "\n"; returns false when the peer closed first.
  bool ReadLine(std::string& line);
  // Reads exactly n bytes.
  bool ReadBytes(size_t n, std::string& out);
  bool Write(const std::string& data);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
};

// A TCP server on 127.0.0.1 with an ephemeral port, started by the test itself.
// Each accepted connection runs the handler on a thread of its own; the
// connection is closed when the handler returns. Stop (or the destructor) closes
// the listener, shuts the open connections down and joins every thread.
class FakePeer {
 public:
  using Handler = std::function<void(PeerConnection&)>;

  // On an ephemeral port, or on `port` when it is not 0.
  explicit FakePeer(Handler handler, unsigned port = 0);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  unsigned port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Number of connections accepted so far.
  int accepted() const { return accepted_.load(); }
  void Stop();

 private:
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// A peer that accepts connections, reads nothing and never answers: an
// outside service that hangs. Its connections end when it goes.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::string address() const { return peer_.address(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  FakePeer peer_;
};

// A port on 127.0.0.1 that is bound and not listening: connections to it are
// refused, and no other test takes it meanwhile. Release frees it (to listen
// on it); the destructor does too.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort() { Release(); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  unsigned port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Release();

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace morvane::test
