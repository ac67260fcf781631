// A COM port's line on an outgoing TCP connection (tcp:HOST:PORT): raw bytes both ways, as an
// emulator's serial port or a terminal server would take them.
//
// The connection is made before the program starts, so that a peer that is not there is
// reported at once (and the port gets no UART, like a device that cannot be opened). CTS, DSR
// and DCD are up while connected. When the peer closes or resets the connection, the line
// goes quiet, the modem lines drop, and the link connects again to the same address with a
// growing back-off, without blocking: the connection attempt is one more descriptor in the
// poller.
#pragma once

#include <memory>
#include <string>

#include "platform/host/link.h"
#include "platform/host/link_result.h"
#include "platform/host/reconnect_backoff.h"
#include "platform/host/tcp_address.h"

namespace host {

class TcpClientLink : public Link {
 public:
  // How long the first connection may take before the port is given up.
  static constexpr int kConnectTimeoutMs = 10'000;

  static LinkResult Open(int com, const std::string& host, std::uint16_t port);
  ~TcpClientLink() override;

 protected:
  void Started() override;
  void Stopping() override;
  void LineGone() override;

 private:
  TcpClientLink(int com, int fd, const SocketAddress& address, std::string description);
  void TryConnect();
  void ConnectDone();
  void Retry();

  int fd_;
  SocketAddress address_;
  ReconnectBackoff backoff_;
  Poller::WatchId connecting_ = 0;  // watch on a connection attempt in progress
  std::unique_ptr<pc::Timer> retry_timer_;
};

}  // namespace host
