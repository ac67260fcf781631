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

// Called by the driver for each line status event of a port: a byte the UART overran, or one that
// found the receive ring full, is lost (the driver reports both as the overrun bit).
void CountLoss(std::uint16_t port, std::uint32_t& lost) {
  const std::uint8_t status = serial::PortTable[port].LineStatus;
  if ((status & serial::LineStatusRxOverflow) != 0) ++lost;
}
void ComputerError(std::uint16_t port) { CountLoss(port, Events.lost_from_computer); }
void LineError(std::uint16_t port) { CountLoss(port, Events.lost_from_line); }

// The options of COM1 for `flow`. XON/XOFF throttles the computer with RTS as well: a computer
// that reads only XOFF is not held back by it, and a host link stops taking the computer's
// bytes while RTS is low, so that what the computer sends on after the XOFF waits in the
// kernel (a pty's or a serial device's buffer) instead of overflowing the receive ring.
void SetFlowOptions(serial::PortRecord& p, FlowMode flow) {
  p.CtsFlow = flow == FlowMode::RtsCts;
  p.RtsFlow = flow == FlowMode::RtsCts || flow == FlowMode::XonXoff;
  p.XonXoffOut = flow == FlowMode::XonXoff;
  p.XonXoffIn = flow == FlowMode::XonXoff;
  // Under XON/XOFF the two bytes are the computer's flow control, not characters to keep.
  p.KeepXonXoff = flow != FlowMode::XonXoff;
}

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
  SetFlowOptions(p, flow);
  p.ModemProc = ComputerModemStatus;
  p.ErrorProc = ComputerError;
  if (!serial::OpenPort(kComputer, speed, kDataBits, kStopBits, kNoParity)) return false;
  if ((p.ModemStatus & kMsrDsr) != 0) Events.dsr_seen = true;
  return true;
}

bool ChangeComputerFlow(FlowMode flow) {
  serial::PortRecord& p = serial::PortTable[kComputer];
  // Nothing holds either side, and the new options would set no hold: the driver reads the
  // options at each use, so from here on it acts as if it had been opened with them. The look
  // and the change are plain memory, no boundary, so the interrupt side cannot act between them.
  const bool cts_holds = flow == FlowMode::RtsCts && (p.ModemStatus & kMsrCts) == 0;
  if (!p.IsOpen || !p.TxEnabled || p.XoffReceived || !p.RxFlowing || cts_holds) return false;
  SetFlowOptions(p, flow);
  return true;
}

bool OpenLinePort(std::int32_t computer_speed) {
  serial::PortRecord& p = serial::PortTable[kLine];
  p.RxSize = QueueFor(computer_speed);
  p.CtsFlow = true;
  p.RtsFlow = true;
  p.ModemProc = LineModemStatus;
  p.ErrorProc = LineError;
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

void SetComputerRing(bool on) { serial::SetOUT1(kComputer, on); }

}  // namespace hayes
