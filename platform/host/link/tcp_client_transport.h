// The transport of a COM port's line on an outgoing TCP connection (tcp:HOST:PORT): raw bytes both
// ways, as an emulator's serial port or a terminal server would take them.
//
// The first connection is made before the program starts, so that a peer that is not there is
// reported at once (and the port gets no UART, like a device that cannot be opened). It is made
// by the connector (tcp_connector.h) as every later one is, on a clock and poller of its own
// until it has its outcome, for kConnectTimeout at most: a name is looked up off the line's
// thread, the addresses are tried in turn. CTS, DSR and DCD are up while connected. When the peer
// closes or resets the connection, the line goes quiet, the modem lines drop, and the link
// connects again to the address that answered, with a growing back-off, without blocking: the
// connection attempt is one more descriptor in the poller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/host/net/tcp_address.h"
#include "platform/host/net/tcp_connector.h"
#include "platform/posix/unique_fd.h"

namespace host {

class TcpClientTransport final : public Transport {
 public:
  // How long the first connection may take before the port is given up.
  static constexpr pc::Nanos kConnectTimeout = pc::Seconds(10);

  // Where the connection is: each state holds the socket (or not) said here.
  enum class State {
    kConnected,   // the socket is connected and carries the line, or will once attached
    kConnecting,  // the socket's connection is in progress, watched for its outcome
    kWaiting,     // no socket: the peer went or could not be reached; a try is due later
  };

  // A connection to `host`:`port`, made before this returns.
  static TransportResult Open(const std::string& host, std::uint16_t port);

  void Start(LinkSide& link) override;
  int line_fd() const override { return socket_.get(); }
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override {
    return SendNoSignal(socket_.get(), bytes, count);
  }
  void LineGone() override;

 private:
  TcpClientTransport(sys::UniqueFd socket, const SocketAddress& address, std::string description);
  void TryConnect();
  void Tried(ConnectResult result);
  void WaitToRetry();

  State state_ = State::kConnected;
  sys::UniqueFd socket_;
  SocketAddress address_;
  ReconnectBackoff backoff_;
  LinkSide* link_ = nullptr;
  std::optional<TcpConnector> connector_;  // while attached
  pc::Timer* retry_timer_ = nullptr;
};

}  // namespace host
