// What the driver's callbacks count on each port for the modem that runs on it: the modem status
// changes the program cannot read back later (a ring's trailing edge is gone at the next reading
// of the register) and the bytes lost on their way in.
//
// The driver tells a callback only the number of its port, so the counts are kept by port, in
// the one table of the program that is not a value of a modem: a modem reads its own two ports'
// counts and compares them with what it has served, and the interrupt side only adds to them.
#pragma once

#include <cstdint>

namespace hayes {

struct PortEvents {
  std::uint32_t ring_edges = 0;  // trailing edges of RI
  std::uint32_t dsr_drops = 0;   // falls of DSR from on to off
  bool dsr_seen = false;         // DSR has been on: the link has modem lines
  // Overrun in the UART, or dropped for a full receive ring.
  std::uint32_t lost = 0;
};

// The counts of port `port` (1..4) since its last ForgetEvents.
const PortEvents& EventsOf(std::uint16_t port);
// Back to nothing counted for `port`, before its modem opens it.
void ForgetEvents(std::uint16_t port);
// That DSR is on at `port`, read at its opening.
void NoteDsrOn(std::uint16_t port);

// The driver's callbacks that count them, for PortRecord::ModemProc and ErrorProc.
void CountModemStatus(std::uint16_t port);
void CountLoss(std::uint16_t port);

}  // namespace hayes
