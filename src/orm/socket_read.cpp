#include "orm/socket_read.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <mutex>

#include <ma_pvio.h>

namespace morvane::orm {
namespace {

// The connector's own operations of a socket connection, and a copy of them
// with the read replaced. The connector keeps one table for every socket
// connection; connections with any other table are left alone.
const PVIO_METHODS* connector_methods = nullptr;
PVIO_METHODS blocking_methods;
std::once_flag copied;

ssize_t BlockingRead(MARIADB_PVIO* pvio, uchar* buffer, size_t length) {
  my_socket fd;
  if (!pvio || !pvio->data || connector_methods->get_handle(pvio, &fd)) return -1;
  for (;;) {
    const ssize_t r = ::recv(fd, buffer, length, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    // The receive time limit ran out: reported as the connector's own wait
    // reports it, so that the error of the statement reads the same.
    if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
    return -1;
  }
}

}  // namespace

bool UseBlockingReads(MYSQL* my) {
  MARIADB_PVIO* pvio = my ? my->net.pvio : nullptr;
  if (!pvio || pvio->ctls || !pvio->methods || !pvio->methods->read || !pvio->methods->get_handle) return false;
  if (pvio->type != PVIO_TYPE_SOCKET && pvio->type != PVIO_TYPE_UNIXSOCKET) return false;
  std::call_once(copied, [pvio] {
    connector_methods = pvio->methods;
    blocking_methods = *pvio->methods;
    blocking_methods.read = BlockingRead;
  });
  if (pvio->methods != connector_methods) return false;
  my_socket fd;
  if (pvio->methods->get_handle(pvio, &fd)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return false;
  // The connector waits up to its read time limit (milliseconds, none when
  // not positive); the socket's limit must be the same.
  timeval tv{};
  socklen_t len = sizeof tv;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return false;
  const long long socket_ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  const int limit_ms = pvio->timeout[PVIO_READ_TIMEOUT];
  if (socket_ms != (limit_ms > 0 ? limit_ms : 0)) return false;
  pvio->methods = &blocking_methods;
  return true;
}

}  // namespace morvane::orm
