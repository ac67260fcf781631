#include "programs/hayes/ports.h"

#include "serial/driver.h"
#include "serial/port_table.h"

namespace hayes {

constinit LineEvents Events;

namespace {

constexpr std::uint16_t kDataBits = 8;
constexpr std::uint16_t kStopBits = 1;
constexpr char kNoParity = 'N';

constinit bool off_hook = false;

// Called by the driver after each modem status interrupt of COM1: the computer's DTR.
void ComputerModemStatus(std::uint16_t port) {
  const std::uint8_t status = serial::PortTable[port].ModemStatus;
  if ((status & kMsrDsr) != 0) {
    Events.dsr_seen = true;
  } else if ((status & kMsrDeltaDsr) != 0) {
    ++Events.dtr_drops;
  }
}

// Called by the driver after each modem status interrupt of COM2: the rings.
void LineModemStatus(std::uint16_t port) {
  if ((serial::PortTable[port].ModemStatus & kMsrTrailingRi) != 0) ++Events.ring_edges;
}

}  // namespace

void ClearLineEvents() {
  Events = {};
  off_hook = false;
}

bool OpenComputerPort(std::int32_t speed, FlowMode flow) {
  serial::PortRecord& p = serial::PortTable[kComputer];
  p.CtsFlow = flow == FlowMode::RtsCts;
  p.RtsFlow = flow == FlowMode::RtsCts;
  p.XonXoffOut = flow == FlowMode::XonXoff;
  p.XonXoffIn = flow == FlowMode::XonXoff;
  // Under XON/XOFF the two bytes are the computer's flow control, not characters to keep.
  p.KeepXonXoff = flow != FlowMode::XonXoff;
  p.ModemProc = ComputerModemStatus;
  if (!serial::OpenPort(kComputer, speed, kDataBits, kStopBits, kNoParity)) return false;
  if ((p.ModemStatus & kMsrDsr) != 0) Events.dsr_seen = true;
  return true;
}

bool OpenLinePort() {
  serial::PortRecord& p = serial::PortTable[kLine];
  p.CtsFlow = true;
  p.RtsFlow = true;
  p.ModemProc = LineModemStatus;
  if (!serial::OpenPort(kLine, kLineSpeed, kDataBits, kStopBits, kNoParity)) return false;
  // The driver opens with DTR up; the line starts on-hook.
  SetOffHook(false);
  return true;
}

bool TxRoom(std::uint16_t port) {
  const serial::PortRecord& p = serial::PortTable[port];
  return p.IsOpen && !serial::RingFull(p.TxHead, p.TxTail, p.TxSize);
}

bool TxEmpty(std::uint16_t port) {
  const serial::PortRecord& p = serial::PortTable[port];
  return !p.IsOpen || serial::RingEmpty(p.TxHead, p.TxTail);
}

bool TxDrained(std::uint16_t port) {
  const serial::PortRecord& p = serial::PortTable[port];
  // TxIdle: the transmitter-empty interrupt for the last byte handed over has come and found
  // nothing more, so that byte has left the holding register.
  return !p.IsOpen || (serial::RingEmpty(p.TxHead, p.TxTail) && p.TxIdle);
}

std::uint16_t TxWaiting(std::uint16_t port) {
  const serial::PortRecord& p = serial::PortTable[port];
  return p.IsOpen ? serial::RingLevel(p.TxHead, p.TxTail, p.TxSize) : 0;
}

std::uint16_t RxWaiting(std::uint16_t port) {
  const serial::PortRecord& p = serial::PortTable[port];
  return p.IsOpen ? serial::RingLevel(p.RxHead, p.RxTail, p.RxSize) : 0;
}

bool ComputerTakesOutput() { return serial::PortTable[kComputer].TxEnabled; }

bool Carrier() { return (serial::PortTable[kLine].ModemStatus & kMsrDcd) != 0; }

bool ComputerDtr() {
  return !Events.dsr_seen || (serial::PortTable[kComputer].ModemStatus & kMsrDsr) != 0;
}

void SetOffHook(bool on) {
  off_hook = on;
  serial::SetDTR(kLine, on);
}

bool OffHook() { return off_hook; }

void SetComputerDcd(bool on) { serial::SetDTR(kComputer, on); }

}  // namespace hayes
