#include "programs/hayes/ports.h"

#include <algorithm>

#include "platform/runtime/exchange_words.h"
#include "serial/driver.h"
#include "serial/port_table.h"

namespace hayes {

namespace {

constexpr std::uint16_t kDataBits = 8;
constexpr std::uint16_t kStopBits = 1;
constexpr char kNoParity = 'N';
// A byte on the line at 8N1: the start bit, the data bits, the stop bit.
constexpr std::int32_t kBitsPerByte = 1 + kDataBits + kStopBits;

bool UsesCts(FlowMode flow) {
  return flow == FlowMode::RtsCts || flow == FlowMode::RtsCtsAndXonXoff;
}
bool UsesXonXoff(FlowMode flow) {
  return flow == FlowMode::XonXoff || flow == FlowMode::TransparentXonXoff ||
         flow == FlowMode::RtsCtsAndXonXoff;
}

// The options of the computer's port for `flow`. XON/XOFF throttles the computer with RTS as well:
// a computer that reads only XOFF is not held back by it, and a host link stops taking the
// computer's bytes while RTS is low, so that what the computer sends on after the XOFF waits in the
// kernel (a pty's or a serial device's buffer) instead of overflowing the receive ring.
void SetFlowOptions(serial::PortRecord& p, FlowMode flow) {
  const bool xon_xoff = UsesXonXoff(flow);
  p.CtsFlow = UsesCts(flow);
  p.RtsFlow = flow != FlowMode::None;
  p.XonXoffOut = xon_xoff;
  p.XonXoffIn = xon_xoff;
  // Under XON/XOFF the two bytes are the computer's flow control, not characters to keep,
  // unless it is the transparent kind, which passes them on to the remote as well.
  p.KeepXonXoff = !xon_xoff || flow == FlowMode::TransparentXonXoff;
}

}  // namespace

void ModemPorts::ForgetEvents() {
  hayes::ForgetEvents(pair_.computer);
  hayes::ForgetEvents(pair_.line);
  off_hook_ = false;
  busy_said_ = false;
}

std::uint16_t QueueFor(std::int32_t speed) {
  const std::int32_t bytes = speed / kBitsPerByte * kQueueMs / 1000;
  return static_cast<std::uint16_t>(
      std::clamp<std::int32_t>(bytes, kMinQueue, serial::DefaultRingSize));
}

bool ModemPorts::OpenComputer(std::int32_t speed, FlowMode flow) const {
  serial::PortRecord& p = serial::PortTable[pair_.computer];
  p.TxSize = QueueFor(speed);
  SetFlowOptions(p, flow);
  p.ModemProc = CountModemStatus;
  p.ErrorProc = CountLoss;
  if (!serial::OpenPort(pair_.computer, speed, kDataBits, kStopBits, kNoParity)) return false;
  if ((p.ModemStatus & kMsrDsr) != 0) NoteDsrOn(pair_.computer);
  return true;
}

bool ModemPorts::ChangeComputerFlow(FlowMode flow) const {
  serial::PortRecord& p = serial::PortTable[pair_.computer];
  // Nothing holds either side, and the new options would set no hold: the driver reads the
  // options at each use, so from here on it acts as if it had been opened with them. The look
  // and the change are plain memory, no boundary, so the interrupt side cannot act between them.
  const bool cts_holds = UsesCts(flow) && (p.ModemStatus & kMsrCts) == 0;
  if (!p.IsOpen || !p.TxEnabled || p.XoffReceived || !p.RxFlowing || cts_holds) return false;
  SetFlowOptions(p, flow);
  return true;
}

bool ModemPorts::OpenLine(std::int32_t computer_speed) {
  serial::PortRecord& p = serial::PortTable[pair_.line];
  p.RxSize = QueueFor(computer_speed);
  p.CtsFlow = true;
  p.RtsFlow = true;
  p.ModemProc = CountModemStatus;
  p.ErrorProc = CountLoss;
  if (!serial::OpenPort(pair_.line, kLineSpeed, kDataBits, kStopBits, kNoParity)) return false;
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

bool ModemPorts::ComputerTakesOutput() const { return serial::PortTable[pair_.computer].TxEnabled; }

bool ModemPorts::Carrier() const {
  return (serial::PortTable[pair_.line].ModemStatus & kMsrDcd) != 0;
}

bool ModemPorts::ComputerDtr() const {
  return !computer_events().dsr_seen ||
         (serial::PortTable[pair_.computer].ModemStatus & kMsrDsr) != 0;
}

void ModemPorts::SetOffHook(bool on) {
  off_hook_ = on;
  busy_said_ = false;
  serial::SetDTR(pair_.line, on);
}

void ModemPorts::SayLineBusy(bool busy) {
  if (off_hook_ || busy == busy_said_) return;
  busy_said_ = busy;
  for (const char c : rt::exchange::LineBusyWord(busy)) {
    serial::SendChar(pair_.line, static_cast<std::uint8_t>(c));
  }
  serial::SendChar(pair_.line, static_cast<std::uint8_t>(rt::exchange::kLineEnd));
}

void ModemPorts::SetComputerDcd(bool on) const { serial::SetDTR(pair_.computer, on); }

void ModemPorts::SetComputerRing(bool on) const { serial::SetOUT1(pair_.computer, on); }

}  // namespace hayes
