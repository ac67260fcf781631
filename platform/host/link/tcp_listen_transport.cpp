#include "platform/host/link/tcp_listen_transport.h"

#include <memory>
#include <utility>

namespace host {

TransportResult TcpListenTransport::Open(const std::string& address, std::uint16_t port) {
  std::string why;
  ConnectionAcceptor acceptor("tcp-listen", address, port, why);
  if (!acceptor.listening()) return TransportResult::Failed(why);
  return {std::unique_ptr<Transport>(new TcpListenTransport(std::move(acceptor))), {}};
}

TcpListenTransport::TcpListenTransport(ConnectionAcceptor acceptor)
    : Transport(acceptor.description()), acceptor_(std::move(acceptor)) {}

void TcpListenTransport::Start(LinkSide& link) {
  acceptor_.Start(link, [&link] { link.Up(LinkSide::kConnectedLines); });
}

}  // namespace host
