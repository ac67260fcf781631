#include "programs/hayes/port_events.h"

#include "serial/port_table.h"

namespace hayes {

namespace {

// The modem status bits the counts come from.
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDsr = 0x20;

// Written by the callbacks, inside the interrupt service; each field a single store.
constinit serial::NumberedFromOne<PortEvents, serial::PortCount> events{};

}  // namespace

const PortEvents& EventsOf(std::uint16_t port) { return events[port]; }

void ForgetEvents(std::uint16_t port) { events[port] = {}; }

void NoteDsrOn(std::uint16_t port) { events[port].dsr_seen = true; }

// After each modem status interrupt of the port: the computer's DTR (its DSR on the computer's
// port) and the rings (RI on the line's).
void CountModemStatus(std::uint16_t port) {
  const std::uint8_t status = serial::PortTable[port].ModemStatus;
  PortEvents& e = events[port];
  if ((status & kMsrDsr) != 0) {
    e.dsr_seen = true;
  } else if ((status & kMsrDeltaDsr) != 0) {
    ++e.dsr_drops;
  }
  if ((status & kMsrTrailingRi) != 0) ++e.ring_edges;
}

// For each line status event of the port: a byte the UART overran, or one that found the
// receive ring full, is lost (the driver reports both as the overrun bit).
void CountLoss(std::uint16_t port) {
  if ((serial::PortTable[port].LineStatus & serial::LineStatusRxOverflow) != 0) ++events[port].lost;
}

}  // namespace hayes
