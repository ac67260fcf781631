// Closing a port: drain, silence, detach, free, in that order, each step making the next safe.
//
// The drain waits for the transmit ring to empty, one millisecond at a time, and gives up only
// when TimeoutMs waits in a row pass without the interrupt side taking a byte: a slow line that
// keeps moving is waited for however long it takes, a held one costs a second. It waits for the
// ring alone; the bytes already handed to the UART finish on their own. A timeout is reported
// like any other per-port event, in LineStatus and to ErrorProc, and the close goes on.
//
// Then the UART's interrupts are switched off before the port leaves its slot, so it raises
// nothing while it is detached. The close runs with interrupts enabled throughout: another
// port of the slot may be served at any moment, so the port's place in the slot's list is
// overwritten by the last member before the count drops. An interrupt in between sees that
// member twice and serves it twice, which is harmless, and never a place that is not filled.
// When the last port leaves, its IRQ is masked before the previous handler goes back on the
// vector, and only then are the rings freed, when nothing can reach them any more.
//
// A user break may end the program during the drain: nothing has been undone yet, and the exit
// hook closes the port again from the start, drain and all. From the silencing to the end the
// break is held off, since the record says open until the last step while the port is leaving
// its slot, its vector and its rings: a break there would make the exit hook's close leave the
// slot a second time, wrapping its count and keeping the vector, or free a ring twice. Held
// off, the break is taken at the first boundary after the call, with the port closed. These
// steps never wait, so a break is put off by fewer than ten bus cycles and service calls.
#include "platform/pc/hardware.h"
#include "platform/runtime/services.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "serial/uart_registers.h"

namespace serial {

void ClosePort(std::uint16_t Port) {
  if (!IsPortNumber(Port)) return;
  PortRecord& p = PortTable[Port];
  if (!p.IsOpen) return;

  std::int32_t countdown = TimeoutMs;
  std::uint16_t last_tail = p.TxTail;
  while (p.TxHead != p.TxTail && countdown > 0) {
    --countdown;
    rt::DelayMs(1);
    if (p.TxTail != last_tail) {
      last_tail = p.TxTail;
      countdown = TimeoutMs;
    }
  }
  if (countdown == 0) {
    p.LineStatus = LineStatusTimeout;
    if (p.ErrorProc) p.ErrorProc(Port);
  }

  // From here to the return a user break waits: the port is giving back what it held open.
  const rt::BreakHold hold;
  pc::OutPort(Reg(p, hw::InterruptEnable), hw::IerNone);
  pc::OutPort(Reg(p, hw::ModemControl), hw::McrNone);

  IrqSlot& s = IrqSlotTable[p.Slot];
  for (std::uint16_t j = 1; j < s.Count; ++j) {
    if (s.Ports[j] == Port) {
      s.Ports[j] = s.Ports[s.Count];
      break;
    }
  }
  --s.Count;

  if (s.Count == 0) {
    const std::uint8_t mask = pc::InPort(hw::PicMask);
    pc::OutPort(hw::PicMask, static_cast<std::uint8_t>(mask | hw::IrqBit(p.Irq)));
    pc::SetVector(s.Vector, s.OldVector);
  }

  FreeOwnedRings(p);
  p.IsOpen = false;
}

}  // namespace serial
