// The server's websocket connections over plain TCP.
#include "web/server_session.ipp"

namespace web {

using namespace server_detail;

template Server::Impl::awaitable<void> Server::Impl::Upgrade<PlainStream>(std::shared_ptr<PlainStream>, WsRequest, Context&,
                                                                     std::shared_ptr<SessionHandle>, std::string);

}  // namespace web
