/*
 * Picks the link class for a port's configured kind and passes it the settings that kind uses: a
 * path, or a host and port.
 */
#include "platform/host/open_link.h"

#include "platform/host/pty_link.h"
#include "platform/host/serial_device_link.h"
#include "platform/host/tcp_client_link.h"
#include "platform/host/tcp_listen_link.h"

namespace host {

LinkResult OpenLink(const LinkConfig& config, int com) {
  switch (config.kind) {
    case LinkConfig::Kind::None:
      return {};
    case LinkConfig::Kind::Pty:
      return PtyLink::Open(com, config.path);
    case LinkConfig::Kind::SerialDevice:
      return SerialDeviceLink::Open(com, config.path);
    case LinkConfig::Kind::TcpConnect:
      return TcpClientLink::Open(com, config.host, config.port);
    case LinkConfig::Kind::TcpListen:
      return TcpListenLink::Open(com, config.host, config.port);
  }
  // Reached only by a value that matches no case; it gives the same empty result as None.
  return {};
}

}  // namespace host
