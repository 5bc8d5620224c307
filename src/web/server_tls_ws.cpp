// The server's websocket connections over TLS.
#include "web/server_session.ipp"

namespace web {

using namespace server_detail;

template Server::Impl::awaitable<void> Server::Impl::Upgrade<TlsStream>(std::shared_ptr<TlsStream>, WsRequest, Context&,
                                                                     std::shared_ptr<SessionHandle>, std::string);

}  // namespace web
