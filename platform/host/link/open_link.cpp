#include "platform/host/link/open_link.h"

#include "platform/host/link/link.h"
#include "platform/host/link/pty_transport.h"
#include "platform/host/link/serial_device_transport.h"
#include "platform/host/link/tcp_client_transport.h"
#include "platform/host/link/tcp_listen_transport.h"

namespace host {

LinkResult OpenLink(const LinkConfig& config, int com) {
  switch (config.kind) {
    case LinkConfig::Kind::None:
      return {};
    case LinkConfig::Kind::Pty:
      return PtyTransport::Open(com, config.path);
    case LinkConfig::Kind::SerialDevice:
      return SerialDeviceTransport::Open(com, config.path);
    case LinkConfig::Kind::TcpConnect:
      return TcpClientTransport::Open(com, config.host, config.port);
    case LinkConfig::Kind::TcpListen:
      return TcpListenTransport::Open(com, config.host, config.port);
  }
  return {};
}

}  // namespace host
