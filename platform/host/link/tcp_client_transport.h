// The transport of a COM port's line on an outgoing TCP connection (tcp:HOST:PORT): raw bytes both
// ways, as an emulator's serial port or a terminal server would take them.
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

#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/host/net/tcp_address.h"
#include "platform/posix/unique_fd.h"

namespace host {

class TcpClientTransport final : public Transport {
 public:
  // How long the first connection may take before the port is given up.
  static constexpr int kConnectTimeoutMs = 10'000;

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
  void Connected();
  void WaitToRetry();

  State state_ = State::kConnected;
  sys::UniqueFd socket_;
  SocketAddress address_;
  ReconnectBackoff backoff_;
  LinkSide::WatchId connecting_ = 0;  // kConnecting: the watch on the attempt
  LinkSide* link_ = nullptr;
  pc::Timer* retry_timer_ = nullptr;
};

}  // namespace host
