// Incoming TCP connections to a COM port's line, one at a time: what a transport whose line is a
// connection to a listening socket (tcp-listen, ip232-listen) does to take its peers.
//
// The socket listens on 127.0.0.1 unless an address is given (the line is not offered to the
// network by default); port 0 takes a free port, and the one taken is announced. One
// connection carries the line at a time: while it lasts the acceptor does not accept (others
// wait in the listen queue), and when it ends the acceptor takes the next one.
//
// accept() can fail for want of resources (EMFILE, ENFILE, ENOBUFS, ENOMEM). The connection
// then stays in the queue and the listener stays readable, so trying again at once would spin:
// the acceptor stops watching the listener and tries again after a pause that grows (a
// ReconnectBackoff), and says so once on standard error, until a connection is taken. An error
// that belongs to one connection (it was aborted, the network went down) is not the
// listener's: the next one is tried at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host/link/transport.h"
#include "platform/host/net/reconnect_backoff.h"
#include "platform/posix/unique_fd.h"

namespace host {

class ConnectionAcceptor {
 public:
  static constexpr int kBacklog = 4;

  // A listener on `address` (empty: 127.0.0.1) and `port` for the LINK `kind` ("tcp-listen");
  // if it cannot listen, listening() is false and `why` names the LINK and the reason.
  ConnectionAcceptor(std::string_view kind, const std::string& address, std::uint16_t port,
                     std::string& why);

  bool listening() const { return static_cast<bool>(listener_); }
  std::uint16_t port() const { return port_; }
  // Where it listens, for the line announced on standard error: "listening on 127.0.0.1:2323".
  const std::string& description() const { return description_; }

  // The call that takes a connection from the listener: accept4() (non-blocking, close on
  // exec), unless a test puts a stand-in in its place, one that fails as a system out of
  // descriptors does. An empty one puts accept4() back.
  using AcceptCall = std::function<int(int listener)>;
  void set_accept_call(AcceptCall call) { accept_call_ = std::move(call); }

  // Takes connections for `link` from now on: `connected` runs for each, and for the one there
  // already, if any; the next is taken only after ConnectionEnded().
  void Start(LinkSide& link, std::function<void()> connected);
  // The connection that carries the line; none between two.
  int connection() const { return connection_.get(); }
  // Closes the connection and takes the next one when it comes.
  void ConnectionEnded();

 private:
  void Accept();
  void AcceptFailed(int error);

  sys::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string description_;
  sys::UniqueFd connection_;  // the one that carries the line
  AcceptCall accept_call_;    // empty: accept4()
  ReconnectBackoff backoff_;  // between tries of an accept() that fails for want of resources
  bool failing_ = false;      // accept() has failed so since the last connection it took
  std::function<void()> connected_;
  LinkSide* link_ = nullptr;
  LinkSide::WatchId listen_watch_ = 0;
  pc::Timer* retry_timer_ = nullptr;
};

}  // namespace host
