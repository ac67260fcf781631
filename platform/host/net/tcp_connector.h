// Connecting to a TCP host without ever stopping the line: the one way this program makes an
// outgoing connection, for the exchange's dials (dialer.h) and for a tcp:HOST:PORT link.
//
// A numeric address is used as it is. A name is looked up in one of the owner's lookup slots
// (name_lookup.h), on a worker whose result the poller hands over. When every slot is in use
// (by lookups that earlier connections gave up and the resolver still holds), the connection
// waits for one to come free, for kSlotWait at most and never past its own time-out, and then
// fails saying so: a name server that does not answer fails the connections to names quickly
// and plainly, and leaves numeric ones alone.
//
// Each address found is then tried in turn with a non-blocking connect(), watched in the poller
// for its outcome. The time-out covers the whole connection, lookup included; each address gets
// the time left shared out among the addresses still to try, so that one that never answers
// leaves the others their turn and the last one all that remains.
//
// A peer may take the connection, say something and reset it before the attempt is looked at:
// the attempt then reports the reset as its error, but what the peer said is there to read,
// which no failed attempt ever has. Such an attempt counts as connected, and what it said is
// read from the socket like anything else.
//
// Everything runs on the owner's timers and watches (poll_side.h): in a link while it is
// attached, or, for a link that must know before the program starts whether its peer is there,
// on a clock and poller of its own (ConnectBeforeStart).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/name_lookup.h"
#include "platform/host/net/poll_side.h"
#include "platform/host/net/tcp_address.h"
#include "platform/pc/clock.h"
#include "platform/posix/unique_fd.h"

namespace host {

// One thing that did not answer: an address, or the host when its name gave none.
struct ConnectFailure {
  // connect()'s errno; ETIMEDOUT for no answer in time (the lookup's included); 0 for a lookup
  // that failed otherwise, or found nothing to call.
  int error = 0;
  std::string where;  // "127.0.0.1:23", or the host
  std::string why;    // "Connection refused", "no answer"
};

struct ConnectResult {
  sys::UniqueFd socket;   // connected: non-blocking, Nagle's delay off; none if nothing answered
  SocketAddress address;  // the address that answered
  std::vector<ConnectFailure> failures;  // when nothing answered: each failure, in order
};

class TcpConnector {
 public:
  using Done = std::function<void(ConnectResult result)>;
  // Called on each socket before it connects (its buffers, say).
  using Prepare = std::function<void(int fd)>;

  // How long a connection waits for a free lookup slot.
  static constexpr pc::Nanos kSlotWait = pc::Seconds(5);

  // `done` is called once for each connection that is not cancelled, from a poller callback or
  // a timer (never from inside Connect()). Names are looked up in `lookups` (null: only numeric
  // addresses are taken), which outlives the connector; the connector watches its descriptor
  // for as long as `side` runs it.
  TcpConnector(PollSide& side, NameLookups* lookups, Done done, Prepare prepare = nullptr);
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector& operator=(const TcpConnector&) = delete;

  // Connects to `host` (a name, or a numeric address without brackets) at `port`, giving up
  // after `timeout` (pc::kNever: never).
  void Connect(const std::string& host, std::uint16_t port, pc::Nanos timeout);
  // Connects to one of `addresses`, in turn, as Connect() does once its name is found.
  void ConnectTo(std::vector<SocketAddress> addresses, pc::Nanos timeout);
  // Gives up the connection in progress, if any, without a result.
  void Cancel();
  bool connecting() const { return phase_ != Phase::Idle; }

  // For a link opened before the program starts, which must know then whether its peer is
  // there: `host` at `port` connected within `timeout`, on a clock and poller of its own, the
  // name looked up as any other, without blocking in the resolver beyond `timeout`.
  static ConnectResult ConnectBeforeStart(const std::string& host, std::uint16_t port,
                                          pc::Nanos timeout);

 private:
  enum class Phase : std::uint8_t {
    Idle,
    Starting,      // the timer, armed for now, begins the connection at the next boundary
    AwaitingSlot,  // every lookup slot is in use; the timer ends the wait
    LookingUp,     // the worker looks the name up; the timer is the deadline
    Trying,        // an address is being tried; the timer is its share of the time
  };

  // The clock's time. The side gives no clock, but the timer reads it when armed: it is armed
  // for now, to be armed again by the caller.
  pc::Nanos Now();
  void Start(pc::Nanos timeout);
  void ArmUntil(pc::Nanos when);
  void Begin();
  void StartLookup();
  void LookupsMoved();
  void LookedUp();
  void TryNext();
  void Attempted(short revents);
  void Connected();
  void TimerFired();
  void Failed(int error, std::string why);
  void Finish(ConnectResult result);
  void EndWatch();

  PollSide& side_;
  NameLookups* lookups_;
  Done done_;
  Prepare prepare_;
  pc::Timer* timer_;  // the end of the wait for a slot, the lookup's deadline or the attempt's
  Phase phase_ = Phase::Idle;
  std::string host_;
  std::uint16_t port_ = 0;
  pc::Nanos deadline_ = 0;  // of the whole connection
  std::unique_ptr<NameLookup> lookup_;
  PollSide::WatchId watch_ = 0;  // on the attempt's socket
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;  // the next address to try
  sys::UniqueFd socket_;  // the attempt in progress
  std::vector<ConnectFailure> failures_;
};

}  // namespace host
