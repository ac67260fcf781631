// The transport of a COM port's line on an incoming TCP connection (tcp-listen:[ADDR:]PORT), for an
// emulator's null-modem connection or a script that connects when it likes.
//
// The connections are taken one at a time as connection_acceptor.h says; the bytes are raw.
// CTS, DSR and DCD are up while a connection is there, down otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/link/connection_acceptor.h"
#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/tcp_address.h"

namespace host {

class TcpListenTransport final : public Transport {
 public:
  // A listener on `address` (empty: 127.0.0.1) and `port`.
  static TransportResult Open(const std::string& address, std::uint16_t port);

  std::uint16_t port() const { return acceptor_.port(); }

  // See ConnectionAcceptor::set_accept_call().
  using AcceptCall = ConnectionAcceptor::AcceptCall;
  void set_accept_call(AcceptCall call) { acceptor_.set_accept_call(std::move(call)); }

  void Start(LinkSide& link) override;
  int line_fd() const override { return acceptor_.connection(); }
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override {
    return SendNoSignal(acceptor_.connection(), bytes, count);
  }
  void LineGone() override { acceptor_.ConnectionEnded(); }

 private:
  explicit TcpListenTransport(ConnectionAcceptor acceptor);

  ConnectionAcceptor acceptor_;
};

}  // namespace host
