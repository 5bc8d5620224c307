// The server's sessions over plain TCP.
#include "web/server_session.ipp"

namespace web {

using namespace server_detail;

template Server::Impl::awaitable<void> Server::Impl::ServeHttp<PlainStream>(std::shared_ptr<PlainStream>,
                                                                            std::shared_ptr<SessionHandle>,
                                                                            std::string, unsigned short);

Server::Impl::awaitable<void> Server::Impl::PlainSession(tcp::socket socket, std::shared_ptr<SessionHandle> handle,
                                                         std::string peer, unsigned short peer_port) {
  auto s = std::make_shared<PlainStream>(std::move(socket));
  // The handle's callback holds the stream weakly, so a handle that outlives the session does not
  // keep the socket open.
  std::weak_ptr<PlainStream> weak = s;
  handle->close = [weak] {
    if (auto p = weak.lock()) p->cancel();
  };
  // `close` is set before the first read, so the handle can cancel the session from its start;
  // cancelling makes the stream's pending operations complete with an error.
  co_await ServeHttp(s, handle, std::move(peer), peer_port);
}

}  // namespace web
