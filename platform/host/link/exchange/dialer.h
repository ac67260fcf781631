// Dialling one call for the exchange: from a host and port to a connected socket, or to the
// outcome a telephone line would give, without ever stopping the line.
//
// A numeric address is used as it is. A name is looked up in one of the exchange's lookup
// slots (name_lookup.h), on a worker whose result the poller hands over. When every slot is in
// use (by lookups that earlier dials gave up and the resolver still holds), the dial waits for
// one to come free, for kSlotWait at most and never past its own time-out, and is then a NO
// CARRIER that says so: a name server that does not answer fails the dials of names quickly and
// plainly, and leaves numeric dials and incoming calls alone.
//
// Each address found is then tried in turn with a non-blocking connect(), watched in the poller
// for its outcome. The time-out covers the whole dial, lookup included; each address gets the
// time left shared out among the addresses still to try, so that one that never answers leaves
// the others their turn and the last one all that remains.
//
// When no address answers, the outcome is the one that says most about the number: a refusal
// (somebody is there, and busy) over a time-out (nobody answered) over any other failure over
// no network at all (no route, no address family), which is the outcome only when every
// address said so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/link/exchange/dial_target.h"
#include "platform/host/link/transport.h"
#include "platform/host/net/call_buffers.h"
#include "platform/host/net/name_lookup.h"
#include "platform/host/net/tcp_address.h"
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
  static constexpr pc::Nanos kSlotWait = pc::Seconds(5);

  // `done` is called once for each dial that is not cancelled, from a poller callback or a
  // timer (never from inside Dial()). Names are looked up in `lookups`, which outlives the
  // dialer; the dialer watches its descriptor for as long as the link is attached. Each socket
  // has `buffers` before it connects.
  Dialer(LinkSide& link, NameLookups& lookups, const CallBuffers& buffers, Done done);
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // Dials `target`, giving up after `timeout`.
  void Dial(const DialTarget& target, pc::Nanos timeout);
  // Gives up the dial in progress, if any, without a result.
  void Cancel();
  bool dialling() const { return phase_ != Phase::Idle; }

 private:
  // How one address fared, in the order of preference of the outcomes above.
  struct Failure {
    DialOutcome outcome;
    std::string reason;
  };

  enum class Phase : std::uint8_t {
    Idle,
    Starting,      // the timer, armed for now, begins the dial at the next boundary
    AwaitingSlot,  // every lookup slot is in use; the timer ends the wait
    LookingUp,     // the worker looks the name up; the timer is the dial's deadline
    Connecting,    // an address is being tried; the timer is its share of the time
  };

  // The machine's time. The link's side gives no clock, but the timer reads it when armed: it
  // is armed for now, to be armed again by the caller.
  pc::Nanos Now();
  void Begin();
  void StartLookup();
  void LookupsMoved();
  void LookedUp();
  void TryNext();
  void Attempted(short revents);
  void Connected();
  void TimerFired();
  void Failed(DialOutcome outcome, std::string reason);
  void Finish(DialResult result);
  void EndWatch();

  LinkSide& link_;
  NameLookups& lookups_;
  CallBuffers buffers_;
  Done done_;
  pc::Timer* timer_;  // the end of the wait for a slot, the lookup's deadline or the attempt's
  Phase phase_ = Phase::Idle;
  std::string host_;
  std::uint16_t port_ = 0;
  pc::Nanos deadline_ = 0;  // of the whole dial
  std::unique_ptr<NameLookup> lookup_;
  LinkSide::WatchId watch_ = 0;  // on the attempt's socket
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;  // the next address to try
  sys::UniqueFd socket_;  // the attempt in progress
  std::vector<Failure> failures_;
};

}  // namespace host
