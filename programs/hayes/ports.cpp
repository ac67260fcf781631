#include "programs/hayes/ports.h"

#include <algorithm>

#include "serial/driver.h"
#include "serial/port_table.h"

namespace hayes {

constinit LineEvents Events;

namespace {

constexpr std::uint16_t kDataBits = 8;
constexpr std::uint16_t kStopBits = 1;
constexpr char kNoParity = 'N';
// A byte on the line at 8N1: the start bit, the data bits, the stop bit.
constexpr std::int32_t kBitsPerByte = 1 + kDataBits + kStopBits;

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

std::uint16_t QueueFor(std::int32_t speed) {
  const std::int32_t bytes = speed / kBitsPerByte * kQueueMs / 1000;
  return static_cast<std::uint16_t>(
      std::clamp<std::int32_t>(bytes, kMinQueue, serial::DefaultRingSize));
}

bool OpenComputerPort(std::int32_t speed, FlowMode flow) {
  serial::PortRecord& p = serial::PortTable[kComputer];
  p.TxSize = QueueFor(speed);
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

bool OpenLinePort(std::int32_t computer_speed) {
  serial::PortRecord& p = serial::PortTable[kLine];
  p.RxSize = QueueFor(computer_speed);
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
