// The modem's two ports and what the program reads and drives on them.
//
// COM1 is the computer (the modem is its DCE, on a null-modem cable): opened at the speed the
// command line gave, 8N1, with the flow control &K chooses. The computer's DTR reaches this UART
// as DSR; the computer's DCD is this UART's DTR, so the modem drives DTR to show carrier. A
// link without modem lines (a pseudo-terminal without a peer's lines, say) never raises DSR, and
// the computer's DTR then counts as on: only a fall of DSR from on to off is an event.
// A later &K changes the flow control of the open port, so that what it has received stays.
//
// COM2 is the telephone line, wired to the exchange: 115200 8N1 with RTS/CTS flow control, DTR
// the hook (up: off-hook), DCD the carrier, RI the ringing. Its modem status is watched by a
// callback of the driver, which counts ring trailing edges (the UART's TERI bit) as they come,
// since the bit is gone at the next reading of the register.
//
// Sending never waits: the online loop asks TxRoom before each byte, so that a full transmit
// ring stops the reading of the other port instead of holding the whole program.
//
// What waits in the modem on its way to the computer is kept to COM1's line time: what COM1's
// transmit ring holds is ahead of every result (the OK after +++ leaves behind it), and COM2's
// receive ring holds what the remote sent behind that. Each is sized to kQueueMs of COM1's line
// (QueueFor), no more than the driver's default: at 2400 bit/s that default of 2048 bytes is
// 8.5 s of line.
#pragma once

#include <cstdint>

#include "programs/hayes/configuration.h"

namespace hayes {

inline constexpr std::uint16_t kComputer = 1;
inline constexpr std::uint16_t kLine = 2;
inline constexpr std::int32_t kLineSpeed = 115200;

// The longest a ring on the way to the computer takes to empty: half a second of COM1's line,
// which leaves a result after +++ within the guard time and about a second.
inline constexpr std::int32_t kQueueMs = 500;
// The smallest such ring, with room for COM2's flow control between its marks (a ring of less
// than 8 bytes never throttles); half a second at 300 bit/s is 15 bytes.
inline constexpr std::uint16_t kMinQueue = 16;
// The size of those rings for COM1 at `speed`.
std::uint16_t QueueFor(std::int32_t speed);

// The modem status bits the program reads.
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// What the modem-status callbacks have counted since the ports were opened. Each count only
// grows; the program compares it with the count it has served.
struct LineEvents {
  std::uint32_t ring_edges = 0;  // trailing edges of RI on COM2
  std::uint32_t dtr_drops = 0;   // falls of the computer's DTR (DSR on COM1)
  bool dsr_seen = false;         // COM1's DSR has been on: the link has modem lines
  // Bytes lost on their way in: overrun in the UART, or dropped for a full receive ring.
  std::uint32_t lost_from_computer = 0;  // COM1
  std::uint32_t lost_from_line = 0;      // COM2, the remote's
};
extern constinit LineEvents Events;
// Back to nothing counted, the line on-hook as far as the program knows: at the program's start,
// before the ports are opened.
void ClearLineEvents();

// Opens COM1 at `speed` with the flow control of `flow`; false with serial::PortError set.
bool OpenComputerPort(std::int32_t speed, FlowMode flow);
// Changes the flow control of COM1, open, to `flow` without closing it, so that nothing it has
// received is lost; false, with nothing changed, while a hold of the flow control before is in
// effect (an XOFF or CTS holds the modem's output, or the computer is throttled), or CTS is
// low for RTS/CTS: only opening the port again puts those right.
bool ChangeComputerFlow(FlowMode flow);
// Opens COM2 for the exchange, its receive ring sized for COM1 at `computer_speed`, and puts
// the line on-hook; false with serial::PortError set.
bool OpenLinePort(std::int32_t computer_speed);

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
// The computer takes what the modem sends: COM1's output is held by neither CTS (the computer's
// RTS) nor an XOFF.
bool ComputerTakesOutput();

// The carrier on the line: COM2's DCD at its last modem status reading.
bool Carrier();
// The computer's DTR: COM1's DSR, or on for a link that has never raised it.
bool ComputerDtr();

void SetOffHook(bool on);
bool OffHook();
void SetComputerDcd(bool on);
// The computer's RI: COM1's OUT1. A null-modem cable has no wire for it, but a link that carries
// the modem's lines in band (ip232) gives the computer OUT1 as its RI.
void SetComputerRing(bool on);

}  // namespace hayes
