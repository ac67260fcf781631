// Byte transfer: the main line's end of both rings.
//
// SendChar (with DiscardOutput) is the only writer of TxHead and ReadChar the only writer of
// RxTail; the interrupt service owns the other two indices. A lone read of the other side's index
// needs no lock, since a stale value only delays what the caller sees. What does need one is where
// a decision and its action must not be split by an interrupt:
//  * SendChar's test of TxEnabled and TxIdle and what follows from it. If the transmitter is idle
//    and output free, the byte goes straight to the transmit register (no interrupt would come
//    to take it from the ring); otherwise it is queued. Split, a byte could be queued just after
//    the interrupt side found the ring empty and went idle, and never leave; or be written over
//    a byte still waiting in the register.
//  * DiscardOutput's move of TxHead back to TxTail: an interrupt between the read of the tail
//    and the write of the head would leave the head behind the tail, a full ring of stale bytes.
//  * ReadChar's advance of RxTail, which the interrupt side reads to decide whether the ring is
//    full; and the two index reads for the low-water test, so the fill level is of one moment.
//
// SendChar waits, up to TimeoutMs waits of 1 ms counted once per call, while the transmit ring
// is full; the transmit interrupts drain it meanwhile. ReadChar releases a throttled peer once
// the receive ring is below half full, also when it finds the ring empty.
#include "platform/pc/hardware.h"
#include "platform/runtime/services.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

// A port whose rings exist: a number in 1..4 and an open port. Anything else has no rings to
// touch, so the transfer calls give false.
bool HasRings(std::uint16_t Port) { return IsPortNumber(Port) && PortTable[Port].IsOpen; }

}  // namespace

bool SendChar(std::uint16_t Port, std::uint8_t Ch) {
  if (!HasRings(Port)) return false;
  PortRecord& p = PortTable[Port];
  std::int32_t countdown = TimeoutMs;
  const std::uint16_t next = RingNext(p.TxHead, p.TxSize);
  while (next == p.TxTail && countdown > 0) {
    rt::DelayMs(1);
    --countdown;
  }
  if (countdown > 0) {
    pc::DisableInterrupts();
    if (p.TxEnabled && p.TxIdle) {
      pc::OutPort(Reg(p, hw::TransmitHolding), Ch);
      p.TxIdle = false;
    } else {
      p.TxBuf[p.TxHead] = Ch;
      p.TxHead = next;
    }
    pc::EnableInterrupts();
    return true;
  }
  p.LineStatus = LineStatusTimeout;
  if (p.ErrorProc) p.ErrorProc(Port);
  return false;
}

bool CharReady(std::uint16_t Port) {
  if (!HasRings(Port)) return false;
  const PortRecord& p = PortTable[Port];
  return !RingEmpty(p.RxHead, p.RxTail);
}

bool ReadChar(std::uint16_t Port, std::uint8_t& Ch) {
  if (!HasRings(Port)) return false;
  PortRecord& p = PortTable[Port];
  bool took = false;
  if (!RingEmpty(p.RxHead, p.RxTail)) {
    // The interrupt side never writes a place that holds an unread byte, so the copy needs no
    // lock; only the advance does.
    Ch = p.RxBuf[p.RxTail];
    pc::DisableInterrupts();
    p.RxTail = RingNext(p.RxTail, p.RxSize);
    pc::EnableInterrupts();
    took = true;
  }
  if (!p.RxFlowing && ThrottlesPeer(p)) {
    pc::DisableInterrupts();
    const std::uint16_t level = RingLevel(p.RxHead, p.RxTail, p.RxSize);
    pc::EnableInterrupts();
    if (level < LowWaterMark(p.RxSize)) ResumeInput(Port);
  }
  return took;
}

void DiscardOutput(std::uint16_t Port) {
  if (!HasRings(Port)) return;
  PortRecord& p = PortTable[Port];
  pc::DisableInterrupts();
  p.TxHead = p.TxTail;
  pc::EnableInterrupts();
}

}  // namespace serial
