// The transport of a COM port's line on an incoming TCP connection (tcp-listen:[ADDR:]PORT), for an
// emulator's null-modem connection or a script that connects when it likes.
//
// The link listens on 127.0.0.1 unless an address is given (the line is not offered to the
// network by default); port 0 takes a free port, and the one taken is announced. One
// connection carries the line at a time: while it lasts the link does not accept (others wait
// in the listen queue), and when it ends the link takes the next one. CTS, DSR and DCD are up
// while a connection is there, down otherwise.
//
// accept() can fail for want of resources (EMFILE, ENFILE, ENOBUFS, ENOMEM). The connection
// then stays in the queue and the listener stays readable, so trying again at once would spin:
// the link stops watching the listener and tries again after a pause that grows (a
// ReconnectBackoff), and says so once on standard error, until a connection is taken. An error
// that belongs to one connection (it was aborted, the network went down) is not the
// listener's: the next one is tried at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/host/net/tcp_address.h"
#include "platform/posix/unique_fd.h"

namespace host {

class TcpListenTransport final : public Transport {
 public:
  static constexpr int kBacklog = 4;

  // A listener on `address` (empty: 127.0.0.1) and `port`.
  static TransportResult Open(const std::string& address, std::uint16_t port);

  std::uint16_t port() const { return port_; }

  // The call that takes a connection from the listener: accept4() (non-blocking, close on
  // exec), unless a test puts a stand-in in its place, one that fails as a system out of
  // descriptors does. An empty one puts accept4() back.
  using AcceptCall = std::function<int(int listener)>;
  void set_accept_call(AcceptCall call) { accept_call_ = std::move(call); }

  void Start(LinkSide& link) override;
  int line_fd() const override { return connection_.get(); }
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override {
    return SendNoSignal(connection_.get(), bytes, count);
  }
  void LineGone() override;

 private:
  TcpListenTransport(sys::UniqueFd listener, std::uint16_t port, std::string description);
  void Accept();
  void AcceptFailed(int error);

  sys::UniqueFd listener_;
  std::uint16_t port_;
  sys::UniqueFd connection_;  // the one that carries the line
  AcceptCall accept_call_;    // empty: accept4()
  ReconnectBackoff backoff_;  // between tries of an accept() that fails for want of resources
  bool failing_ = false;      // accept() has failed so since the last connection it took
  LinkSide* link_ = nullptr;
  LinkSide::WatchId listen_watch_ = 0;
  pc::Timer* retry_timer_ = nullptr;
};

}  // namespace host
