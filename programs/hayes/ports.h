// The modem's two ports and what the program reads and drives on them, as a value: the pair the
// modem runs on (port_pair.h) and the hook as the program last set it.
//
// The computer's port (COM1 for the first modem) is the computer: the modem is its DCE, on a
// null-modem cable. It is opened at the speed the command line gave, 8N1, with the flow control
// &K chooses. The computer's DTR reaches this UART as DSR; the computer's DCD is this UART's
// DTR, so the modem drives DTR to show carrier. A link without modem lines (a pseudo-terminal
// without a peer's lines, say) never raises DSR, and the computer's DTR then counts as on: only
// a fall of DSR from on to off is an event. A later &K changes the flow control of the open
// port, so that what it has received stays.
//
// The line's port (COM2 for the first modem) is the telephone line, wired to the exchange:
// 115200 8N1 with RTS/CTS flow control, DTR the hook (up: off-hook), DCD the carrier, RI the
// ringing. The driver's callbacks count the rings' trailing edges (the UART's TERI bit) as they
// come, since the bit is gone at the next reading of the register (port_events.h).
//
// Sending never waits: the online loop asks TxRoom before each byte, so that a full transmit
// ring stops the reading of the other port instead of holding the whole program.
//
// What waits in the modem on its way to the computer is kept to the computer's line time: what
// the computer's transmit ring holds is ahead of every result (the OK after +++ leaves behind
// it), and the line's receive ring holds what the remote sent behind that. Each is sized to
// kQueueMs of the computer's line (QueueFor), no more than the driver's default: at 2400 bit/s
// that default of 2048 bytes is 8.5 s of line.
#pragma once

#include <cstdint>

#include "programs/hayes/configuration.h"
#include "programs/hayes/port_events.h"
#include "programs/hayes/port_pair.h"

namespace hayes {

inline constexpr std::int32_t kLineSpeed = 115200;

// The longest a ring on the way to the computer takes to empty: half a second of the computer's
// line, which leaves a result after +++ within the guard time and about a second.
inline constexpr std::int32_t kQueueMs = 500;
// The smallest such ring, with room for the line's flow control between its marks (a ring of
// less than 8 bytes never throttles); half a second at 300 bit/s is 15 bytes.
inline constexpr std::uint16_t kMinQueue = 16;
// The size of those rings for the computer's port at `speed`.
std::uint16_t QueueFor(std::int32_t speed);

// The modem status bits the program reads.
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// A call that drives a port but leaves the pair and the hook as they were is const.
class ModemPorts {
 public:
  explicit ModemPorts(PortPair pair) : pair_(pair) {}

  std::uint16_t computer() const { return pair_.computer; }
  std::uint16_t line() const { return pair_.line; }
  // What the driver's callbacks have counted on each port since ForgetEvents.
  const PortEvents& computer_events() const { return EventsOf(pair_.computer); }
  const PortEvents& line_events() const { return EventsOf(pair_.line); }

  // Back to nothing counted on either port, the line on-hook as far as the program knows: at the
  // program's start, before the ports are opened.
  void ForgetEvents();

  // Opens the computer's port at `speed` with the flow control of `flow`; false with
  // serial::PortError set.
  bool OpenComputer(std::int32_t speed, FlowMode flow) const;
  // Changes the flow control of the computer's port, open, to `flow` without closing it, so
  // that nothing it has received is lost; false, with nothing changed, while a hold of the flow
  // control before is in effect (an XOFF or CTS holds the modem's output, or the computer is
  // throttled), or CTS is low for RTS/CTS: only opening the port again puts those right.
  bool ChangeComputerFlow(FlowMode flow) const;
  // Opens the line's port for the exchange, its receive ring sized for the computer's port at
  // `computer_speed`, and puts the line on-hook; false with serial::PortError set.
  bool OpenLine(std::int32_t computer_speed);

  // The computer takes what the modem sends: its port's output is held by neither CTS (the
  // computer's RTS) nor an XOFF.
  bool ComputerTakesOutput() const;
  // The carrier on the line: the line port's DCD at its last modem status reading.
  bool Carrier() const;
  // The computer's DTR: its port's DSR, or on for a link that has never raised it.
  bool ComputerDtr() const;

  void SetOffHook(bool on);
  bool off_hook() const { return off_hook_; }
  // Keeps the line busy on-hook, or frees it, with the exchange's busy words
  // (platform/runtime/exchange_words.h): said when it changes, and only on-hook (the exchange
  // forgets it when the hook moves, and so does this).
  void SayLineBusy(bool busy);
  bool line_busy_said() const { return busy_said_; }
  void SetComputerDcd(bool on) const;
  // The computer's RI: the computer's port's OUT1. A null-modem cable has no wire for it, but a
  // link that carries the modem's lines in band (ip232) gives the computer OUT1 as its RI.
  void SetComputerRing(bool on) const;

 private:
  PortPair pair_;
  bool off_hook_ = false;
  bool busy_said_ = false;
};

// Whether the transmit ring of `port` has room for one more byte.
bool TxRoom(std::uint16_t port);
// Whether the transmit ring of `port` is empty.
bool TxEmpty(std::uint16_t port);
// Whether all `port` was given is on the wire: its transmit ring empty, and its UART holding no
// byte but the one it is shifting out.
bool TxDrained(std::uint16_t port);
// Bytes waiting in the transmit ring of `port`, and in its receive ring.
std::uint16_t TxWaiting(std::uint16_t port);
std::uint16_t RxWaiting(std::uint16_t port);

}  // namespace hayes
