#include "platform/host/open_link.h"

#include "platform/host/pty_link.h"
#include "platform/host/serial_device_link.h"
#include "platform/host/tcp_client_link.h"
#include "platform/host/tcp_listen_link.h"

namespace host {

LinkResult OpenLink(const LinkSpec& spec, int com) {
  switch (spec.kind) {
    case LinkSpec::Kind::None:
      return {};
    case LinkSpec::Kind::Pty:
      return PtyLink::Open(com, spec.path);
    case LinkSpec::Kind::SerialDevice:
      return SerialDeviceLink::Open(com, spec.path);
    case LinkSpec::Kind::TcpConnect:
      return TcpClientLink::Open(com, spec.host, spec.port);
    case LinkSpec::Kind::TcpListen:
      return TcpListenLink::Open(com, spec.host, spec.port);
  }
  return {};
}

}  // namespace host
