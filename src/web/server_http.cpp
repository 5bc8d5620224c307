// The server's HTTP sessions over plain TCP and over TLS. The two share most
// of what they instantiate (the parser of request bodies, the serializers of
// answers, the timers and the loop's handlers), which is compiled once here.
#include "web/server_session.ipp"

namespace web {

using namespace server_detail;

template Server::Impl::awaitable<void> Server::Impl::ServeHttp<PlainStream>(std::shared_ptr<PlainStream>,
                                                                            std::shared_ptr<SessionHandle>,
                                                                            std::string, unsigned short);
template Server::Impl::awaitable<void> Server::Impl::ServeHttp<TlsStream>(std::shared_ptr<TlsStream>,
                                                                          std::shared_ptr<SessionHandle>,
                                                                          std::string, unsigned short);

Server::Impl::awaitable<void> Server::Impl::PlainSession(tcp::socket socket, std::shared_ptr<SessionHandle> handle,
                                                         std::string peer, unsigned short peer_port) {
  auto s = std::make_shared<PlainStream>(std::move(socket));
  std::weak_ptr<PlainStream> weak = s;
  handle->close = [weak] {
    if (auto p = weak.lock()) p->cancel();
  };
  co_await ServeHttp(s, handle, std::move(peer), peer_port);
}

Server::Impl::awaitable<void> Server::Impl::TlsSession(tcp::socket socket, std::shared_ptr<SessionHandle> handle,
                                                       std::string peer, unsigned short peer_port) {
  auto s = std::make_shared<TlsStream>(TlsTransport(std::move(socket)), *tls);
  std::weak_ptr<TlsStream> weak = s;
  handle->close = [weak] {
    if (auto p = weak.lock()) beast::get_lowest_layer(*p).cancel();
  };
  beast::get_lowest_layer(*s).expires_after(opt.header_timeout);
  auto [hec] = co_await s->async_handshake(ssl::stream_base::server, kTuple);
  if (!hec) co_await ServeHttp(s, handle, std::move(peer), peer_port);
}

}  // namespace web
