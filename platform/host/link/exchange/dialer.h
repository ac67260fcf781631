// Dialling one call for the exchange: from a host and port to a connected socket, or to the
// outcome a telephone line would give, without ever stopping the line. The connection itself
// is the connector's (tcp_connector.h: the lookup in the exchange's slots, the addresses tried
// in turn, the time-out over the whole dial); the dialer gives each socket the call's buffers
// and says what a failure means on a telephone line.
//
// When no address answers, the outcome is the one that says most about the number: a refusal
// (somebody is there, and busy) over a time-out (nobody answered) over any other failure over
// no network at all (no route, no address family), which is the outcome only when every
// address said so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/link/exchange/dial_target.h"
#include "platform/host/link/transport.h"
#include "platform/host/net/call_buffers.h"
#include "platform/host/net/name_lookup.h"
#include "platform/host/net/tcp_address.h"
#include "platform/host/net/tcp_connector.h"
#include "platform/posix/unique_fd.h"

namespace host {

enum class DialOutcome : std::uint8_t {
  Connected,
  Busy,        // refused
  NoAnswer,    // no connection within the time-out
  NoDialtone,  // no network: no route, network unreachable, no such address family
  NoCarrier,   // anything else: a name that does not resolve, a connection reset
};

// What a connect() that failed with `error` (an errno value) means on a telephone line.
DialOutcome OutcomeOfConnectError(int error);

struct DialResult {
  DialOutcome outcome = DialOutcome::NoCarrier;
  std::string reason;     // for a failure: what failed and why ("127.0.0.1:23: Connection refused")
  sys::UniqueFd socket;   // Connected: non-blocking, Nagle's delay off
  SocketAddress address;  // Connected: the address that answered
};

class Dialer {
 public:
  using Done = std::function<void(DialResult result)>;

  // How long a dial waits for a free lookup slot.
  static constexpr pc::Nanos kSlotWait = TcpConnector::kSlotWait;

  // `done` is called once for each dial that is not cancelled, from a poller callback or a
  // timer (never from inside Dial()). Names are looked up in `lookups`, which outlives the
  // dialer; the dialer watches its descriptor for as long as the link is attached. Each socket
  // has `buffers` before it connects.
  Dialer(LinkSide& link, NameLookups& lookups, const CallBuffers& buffers, Done done);
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // Dials `target`, giving up after `timeout`.
  void Dial(const DialTarget& target, pc::Nanos timeout) {
    connector_.Connect(target.host, target.port, timeout);
  }
  // Gives up the dial in progress, if any, without a result.
  void Cancel() { connector_.Cancel(); }
  bool dialling() const { return connector_.connecting(); }

 private:
  void Finished(ConnectResult result);

  Done done_;
  TcpConnector connector_;
};

}  // namespace host
