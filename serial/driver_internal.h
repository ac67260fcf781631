// The driver's calls among its own parts, which applications do not make: the interrupt entries
// and the service behind them, the flow-control steps that the interrupt service and ReadChar
// take, and the small rules that more than one part of the driver applies.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"
#include "platform/runtime/services.h"
#include "serial/port_table.h"

namespace serial {

// The I/O address of the port's UART register at `offset` (one of the hw:: offsets) from Base.
constexpr std::uint16_t Reg(const PortRecord& p, std::uint16_t offset) {
  return static_cast<std::uint16_t>(p.Base + offset);
}

// The interrupt entries, one per slot: entry k serves slot k. OpenPort installs a slot's entry
// on its vector when the slot takes its first port.
void SlotHandler1();
void SlotHandler2();
void SlotHandler3();
void SlotHandler4();
pc::InterruptHandler SlotHandler(std::uint16_t slot);

// Serves every port attached to `slot` (1..4) until none of them has a source pending, then
// acknowledges the interrupt.
void ServiceSlot(std::uint16_t slot);

// Output was held and is free again: enable it and, if the transmitter is idle, send the next
// byte of the ring to get the transmitter-empty interrupts going. Interrupt side only.
void StartTransmit(std::uint16_t Port);
// The output holds of the modem lines, from the ModemStatus last read: CtsHold, DsrHold and
// DcdHold are each set while the port's option for that line is on and the line is low. True
// when any of them holds output. OpenPort derives the first holds with it, and each modem-status
// interrupt the holds from then on.
bool DeriveOutputHolds(PortRecord& p);
// Whether a modem line holds output; a received XOFF may hold it as well.
constexpr bool LineHoldsOutput(const PortRecord& p) { return p.CtsHold || p.DsrHold || p.DcdHold; }
// The receive ring passed its high-water mark: throttle the peer by the chosen means. Interrupt
// side only; acts only while input is flowing.
void PauseInput(std::uint16_t Port);
// The receive ring fell below half: release the peer. Main line (ReadChar) only; acts only
// while input is throttled.
void ResumeInput(std::uint16_t Port);

// Whether any means of throttling the peer is chosen for this port.
constexpr bool ThrottlesPeer(const PortRecord& p) { return p.XonXoffIn || p.RtsFlow || p.DtrFlow; }
// The input marks: more than three quarters full throttles, less than half full releases. A
// ring smaller than 8 bytes never passes its high-water mark.
constexpr std::uint16_t HighWaterMark(std::uint16_t size) {
  return static_cast<std::uint16_t>(size - (size >> 2));
}
constexpr std::uint16_t LowWaterMark(std::uint16_t size) {
  return static_cast<std::uint16_t>(size >> 1);
}

// Gives back one ring of `size` bytes, if the driver allocated it (`owned`), and forgets it; a
// ring the application provided stays where it is.
inline void FreeOwnedRing(bool owned, std::uint8_t*& ring, std::uint16_t size) {
  if (!owned) return;
  rt::Free(ring, size);
  ring = nullptr;
}

// Gives back the rings the driver allocated for the port, receive first, then transmit.
inline void FreeOwnedRings(PortRecord& p) {
  FreeOwnedRing(p.RxOwned, p.RxBuf, p.RxSize);
  FreeOwnedRing(p.TxOwned, p.TxBuf, p.TxSize);
}

// The exit hook that was current when InitDriver ran; DriverExit hands on to it.
extern constinit rt::ExitHook PrevExitHook;

}  // namespace serial
