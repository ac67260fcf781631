// Flow control: the handshake lines and the XON/XOFF bytes a port sends.
//
// Two directions, two sets of means. Output (what this side sends) is held by the interrupt
// service when the peer says stop, by an XOFF or by a CTS, DSR or DCD line going low; when the
// peer lets go, StartTransmit enables output again and, if the transmitter has gone idle in the
// meantime, writes the next ring byte itself, because no transmitter-empty interrupt would come
// to do it. The holds of the three lines follow one rule, DeriveOutputHolds, both at the opening
// and at every modem-status interrupt. Input (what the peer sends) is throttled by PauseInput
// when the receive ring passes three quarters, and released by ResumeInput once ReadChar has
// brought it below half: by XOFF and XON, by DTR, by RTS, as the port's options choose. The two
// steps each act only from their own starting state, so repeating one sends no second control
// byte and touches no line.
//
// A control byte goes out whatever holds output, since the peer must hear it even while it has
// told us to stop. It obeys the transmitter-idle rule like every other byte: written at once
// when the transmitter is idle, otherwise left in PendingCtl for the next transmitter-empty
// interrupt, which sends it ahead of the ring. A newer control byte replaces one not yet sent.
//
// SetDTR, SetRTS and SetOUT1 change one bit of the modem control register. The interrupt service
// may drop the other line in between, so the read and the write-back form one interrupt-disabled
// step; the port's Base is read before it, as nothing changes Base while the port is in use.
#include "platform/pc/hardware.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

void SetModemLine(std::uint16_t Port, std::uint8_t line, bool On) {
  if (!IsPortNumber(Port)) return;
  const std::uint16_t mcr = Reg(PortTable[Port], hw::ModemControl);
  pc::DisableInterrupts();
  std::uint8_t value = pc::InPort(mcr);
  value = On ? static_cast<std::uint8_t>(value | line) : static_cast<std::uint8_t>(value & ~line);
  pc::OutPort(mcr, value);
  pc::EnableInterrupts();
}

// Sends XON or XOFF at once if the transmitter is idle, else leaves it for the next
// transmitter-empty interrupt. The test and what follows it form one step, so that the
// interrupt side cannot find the transmitter idle between them.
void SendControl(std::uint16_t Port, std::uint8_t control) {
  PortRecord& p = PortTable[Port];
  pc::DisableInterrupts();
  if (p.TxIdle) {
    pc::OutPort(Reg(p, hw::TransmitHolding), control);
    p.TxIdle = false;
  } else {
    p.PendingCtl = control;
  }
  pc::EnableInterrupts();
}

}  // namespace

void SetDTR(std::uint16_t Port, bool On) { SetModemLine(Port, hw::McrDtr, On); }

void SetRTS(std::uint16_t Port, bool On) { SetModemLine(Port, hw::McrRts, On); }

void SetOUT1(std::uint16_t Port, bool On) { SetModemLine(Port, hw::McrOut1, On); }

bool DeriveOutputHolds(PortRecord& p) {
  p.CtsHold = p.CtsFlow && !(p.ModemStatus & hw::MsrCts);
  p.DsrHold = p.DsrFlow && !(p.ModemStatus & hw::MsrDsr);
  p.DcdHold = p.DcdFlow && !(p.ModemStatus & hw::MsrDcd);
  return LineHoldsOutput(p);
}

void StartTransmit(std::uint16_t Port) {
  PortRecord& p = PortTable[Port];
  p.TxEnabled = true;
  pc::DisableInterrupts();
  if (!RingEmpty(p.TxHead, p.TxTail) && p.TxIdle) {
    pc::OutPort(Reg(p, hw::TransmitHolding), p.TxBuf[p.TxTail]);
    p.TxIdle = false;
    p.TxTail = RingNext(p.TxTail, p.TxSize);
  }
  pc::EnableInterrupts();
}

void PauseInput(std::uint16_t Port) {
  PortRecord& p = PortTable[Port];
  if (!p.RxFlowing) return;
  if (p.XonXoffIn) SendControl(Port, XOFF);
  if (p.DtrFlow) SetDTR(Port, false);
  if (p.RtsFlow) SetRTS(Port, false);
  p.RxFlowing = false;
}

// Input is marked flowing only after the lines are up again: until then the interrupt service
// sees a throttled port and cannot start a PauseInput in the middle of this one.
void ResumeInput(std::uint16_t Port) {
  PortRecord& p = PortTable[Port];
  if (p.RxFlowing) return;
  if (p.XonXoffIn) SendControl(Port, XON);
  if (p.DtrFlow) SetDTR(Port, true);
  if (p.RtsFlow) SetRTS(Port, true);
  p.RxFlowing = true;
}

}  // namespace serial
