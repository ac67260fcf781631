// The exchange link on COM2 of a machine in virtual time, as under the modem program, with a
// stand-in for the program that uses it (line_program.h) and real TCP on loopback behind it: for
// the exchange's tests.
//
// The machine's time passes only as the bench runs it. Each step looks at the descriptors
// (the poller, without waiting), serves the program, and runs the machine to its next event or
// a millisecond on, whichever comes first; so the program looks at its UART after every event,
// and the network, which moves in real time, gets a look every millisecond of the machine's
// time. A minute of ringing costs some sixty thousand steps, a fraction of a second.
//
// A bench in real time has the poller as the machine's host waiter instead, so that the machine
// sleeps in it between events, as the program does: for a test that what wakes the exchange
// (a descriptor, the name lookup's worker) wakes a waiting machine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"
#include "support/host_peer.h"
#include "support/line_program.h"

namespace support {

class ExchangeBench {
 public:
  // The longest a Run() takes in wall time before it gives up: a broken test does not hang.
  static constexpr int kWallLimitMs = 20'000;
  static constexpr int kCom = 2;

  explicit ExchangeBench(pc::Clock::Mode mode = pc::Clock::Mode::Virtual);
  ~ExchangeBench();
  ExchangeBench(const ExchangeBench&) = delete;
  ExchangeBench& operator=(const ExchangeBench&) = delete;

  // Opens the exchange with `settings` and attaches it; the error, if it could not be opened.
  std::string Open(host::ExchangeSettings settings);

  // Runs until `done` holds (true) or `limit` of machine time has passed (false).
  bool Run(const std::function<bool()>& done, pc::Nanos limit = pc::Seconds(120));
  void RunFor(pc::Nanos time);
  // Runs until the transcript holds `text` after `from`.
  bool RunUntilHeard(std::string_view text, std::size_t from = 0,
                     pc::Nanos limit = pc::Seconds(120));

  // Goes off-hook and dials `number` (CR added), and runs until the exchange has said how it
  // went (DCD up after CONNECT, or an outcome line); the transcript from the dial on.
  std::string Dial(std::string_view number);

  // A caller on loopback at the exchange's --listen port.
  Peer Call();
  // A caller rings, and its first ring has ended.
  Peer Ringing();
  // Runs until `peer` has been hung up on; what it was sent until then, and whether it was.
  std::string ReadToEnd(Peer& peer, bool& ended);

  pc::Machine& machine() { return machine_; }
  pc::Nanos now() { return machine_.clock().Now(); }
  host::Poller& poller() { return poller_; }
  LineProgram& program() { return program_; }
  host::Link& link() { return *link_; }
  host::ExchangeTransport& exchange() {
    return static_cast<host::ExchangeTransport&>(link_->transport());
  }

 private:
  pc::Machine machine_;
  host::Poller poller_;
  LineProgram program_;
  std::unique_ptr<host::Link> link_;
  host::Link::Attached attachment_;
};

}  // namespace support
