#pragma once

// A raw connection to a server on 127.0.0.1, over plain TCP or TLS, so that a
// test can send any bytes (part of a request, a malformed one, several at
// once), pause between them, and watch when the server closes the connection.

#include <chrono>
#include <memory>
#include <string>

namespace webtest {

class RawConnection {
 public:
  // Over TLS when `tls` is set (any certificate is accepted); a receive
  // buffer of that many bytes when `receive_buffer` is given.
  explicit RawConnection(unsigned short port, int receive_buffer = 0, bool tls = false);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connected, and over TLS the handshake done.
  bool connected() const;
  // False once the server has closed its side.
  bool Send(const std::string& bytes);
  // Reads what comes within `wait`; true when the server closed the connection meanwhile.
  bool ReadUntilClosed(std::chrono::milliseconds wait);
  // Reads until `text` has come (true) or `wait` has passed.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds wait);
  // Ends this side of the connection (over TLS after its closing alert): the
  // server reads the end of the stream.
  void EndSending();
  // What has come so far.
  std::string got;

 private:
  enum class Read { Some, Closed, TimedOut };
  // Appends what one read by `end` gives to `got` (over TLS possibly nothing:
  // a record that held no data).
  Read ReadSome(std::chrono::steady_clock::time_point end);

  struct Tls;
  int fd_;
  bool connected_ = false;
  std::unique_ptr<Tls> tls_;
};

}  // namespace webtest
