// The server's websocket connections over plain TCP and over TLS. The two
// share the websocket stream's frame handling and the loop's handlers, which
// are compiled once here.
#include "web/server_session.ipp"

namespace web {

using namespace server_detail;

template Server::Impl::awaitable<void> Server::Impl::Upgrade<PlainStream>(std::shared_ptr<PlainStream>, WsRequest, Context&,
                                                                     std::shared_ptr<SessionHandle>, std::string);
template Server::Impl::awaitable<void> Server::Impl::Upgrade<TlsStream>(std::shared_ptr<TlsStream>, WsRequest, Context&,
                                                                     std::shared_ptr<SessionHandle>, std::string);

}  // namespace web
