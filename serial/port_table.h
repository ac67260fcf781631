// The state that the whole serial driver shares: one record per port, one interrupt slot per
// hooked vector, the result of the last open, the driver's constants and its default hardware
// table, and the rules by which both rings of a port are used.
//
// How it fits together. The driver serves up to four 8250-family UARTs, numbered 1 to 4 in every
// call and in every table here. A port's record holds three kinds of field: settings that the
// application may change while the port is closed (where the UART is, which options to use, the
// callbacks, the rings it wants), state that the driver keeps while the port is open (status
// bytes, flow-control flags, the four ring indices), and the ownership marks that tell the driver
// which rings it must free again. Ports whose UARTs raise the same interrupt vector share one
// `IrqSlot`, and so one interrupt entry: the slot lists its ports, and the interrupt service walks
// that list on every interrupt.
//
// Two sides touch these tables, the main line (the application's calls) and the interrupt
// service, which runs between any two instructions of the main line. Each ring index has exactly
// one writer, and the main line disables interrupts around the few multi-field steps that the
// interrupt side must not see half done. Single 8-bit and 16-bit fields are read and written
// whole, so a lone read needs no lock.
//
// Every global here is constant-initialised: nothing runs before `InitDriver`, which puts the
// defaults in place at program start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/com_ports.h"
#include "platform/pc/cpu.h"

namespace serial {

// An array numbered from 1, as the driver numbers ports and slots. Element n lives at
// items[n - 1]; numbers outside 1..N must not be used, and the driver tests a caller's port
// number before it indexes with it.
template <typename T, std::size_t N>
struct NumberedFromOne {
  T items[N];

  constexpr T& operator[](std::size_t n) { return items[n - 1]; }
  constexpr const T& operator[](std::size_t n) const { return items[n - 1]; }
  static constexpr std::size_t size() { return N; }
};

inline constexpr std::uint16_t PortCount = pc::kComPortCount;
inline constexpr std::uint16_t SlotCount = 4;

// True for the numbers 1 to 4 that name a port.
constexpr bool IsPortNumber(std::uint16_t port) { return port >= 1 && port <= PortCount; }

// The bit rate at divisor 1: the UART's 1.8432 MHz clock divided by 16.
inline constexpr std::int32_t ClockRate = 115200;
// How many 1-ms waits a send gives up after when the transmit ring stays full, and a close when
// the ring stops draining.
inline constexpr std::int32_t TimeoutMs = 1000;

// Where the four ports' UARTs sit on a PC. Ports 1 and 3 share IRQ 4 (vector 0Ch), ports 2 and 4
// share IRQ 3 (vector 0Bh), so all four open take two slots of two ports each.
inline constexpr NumberedFromOne<std::uint16_t, PortCount> DefaultBase{
    {0x3F8, 0x2F8, 0x3E8, 0x2E8}};
inline constexpr NumberedFromOne<std::uint8_t, PortCount> DefaultIrq{{4, 3, 4, 3}};
inline constexpr NumberedFromOne<std::uint8_t, PortCount> DefaultVector{{0x0C, 0x0B, 0x0C, 0x0B}};

inline constexpr std::uint16_t DefaultRingSize = 2048;
// A ring needs two bytes to hold one, and its indices stay within signed 16-bit range.
inline constexpr std::uint16_t MinRingSize = 2;
inline constexpr std::uint16_t MaxRingSize = 32767;

// The software flow-control bytes: XON (DC1) lets the other side send, XOFF (DC3) stops it.
inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;

// The two values the driver itself stores in `LineStatus`, by plain assignment. A received byte
// dropped because the receive ring was full reads as the UART's own overrun bit, so a callback
// that tests 02h sees both kinds of loss alike.
inline constexpr std::uint8_t LineStatusRxOverflow = 0x02;
inline constexpr std::uint8_t LineStatusTimeout = 0x80;

// The result codes left in `PortError` by `OpenPort`.
inline constexpr std::uint8_t PortOk = 0;
inline constexpr std::uint8_t PortErrorNumber = 1;    // port not in 1..4
inline constexpr std::uint8_t PortErrorBaud = 2;      // Baud outside 50..115200
inline constexpr std::uint8_t PortErrorDataBits = 3;  // DataBits outside 5..8
inline constexpr std::uint8_t PortErrorStopBits = 4;  // StopBits neither 1 nor 2
inline constexpr std::uint8_t PortErrorParity = 5;    // Parity none of 0, 1, E, N, O
inline constexpr std::uint8_t PortErrorRingSize = 6;  // RxSize or TxSize outside 2..32767
inline constexpr std::uint8_t PortErrorHeap = 7;      // the rings to allocate do not fit
inline constexpr std::uint8_t PortErrorNoUart = 8;    // no usable UART at Base
inline constexpr std::uint8_t PortErrorNoSlot = 9;    // no free interrupt slot

// A per-port callback; it is told the port number. Null means none.
using PortProc = void (*)(std::uint16_t port);

// The settings and state of one port, in the order the driver has always declared them. The
// comment on each field says who writes it: "caller" fields are settings that the application
// may change while the port is closed. The options (XonXoffOut to KeepXonXoff) it may change
// while the port is open too: they are read at each use, and a change takes effect at the next
// event that reads them.
struct PortRecord {
  bool IsOpen;               // OpenPort, ClosePort: UART programmed, rings placed, slot joined
  std::uint8_t Slot;         // OpenPort: the IrqSlot the port is attached to, while open
  std::uint8_t Irq;          // caller: IRQ line 0..7 on the master interrupt controller
  std::uint8_t Vector;       // caller: the vector that IRQ raises; equal vectors share a slot
  std::uint16_t Base;        // caller: I/O address of the UART's first register
  std::uint8_t LineStatus;   // last line status read, or a driver status value
  std::uint8_t ModemStatus;  // last modem status read
  bool XonXoffOut;           // caller: obey XON/XOFF from the peer
  bool CtsFlow;              // caller: hold output while CTS is low
  bool DsrFlow;              // caller: hold output while DSR is low
  bool DcdFlow;              // caller: hold output while DCD is low
  bool XonXoffIn;            // caller: throttle the peer with XOFF, release it with XON
  bool RtsFlow;              // caller: throttle the peer by dropping RTS
  bool DtrFlow;              // caller: throttle the peer by dropping DTR
  bool KeepXonXoff;          // caller: store received XON/XOFF bytes like any other byte
  bool TxEnabled;            // output may leave the transmit ring
  bool RxFlowing;            // the peer is not throttled
  bool XoffReceived;         // an XOFF came (with XonXoffOut) and no XON since
  bool CtsHold;              // CtsFlow set and CTS low at the last modem status reading
  bool DsrHold;              // DsrFlow set and DSR low
  bool DcdHold;              // DcdFlow set and DCD low
  bool TxIdle;               // no transmitter-empty interrupt is on its way
  std::uint8_t PendingCtl;   // XON or XOFF to send ahead of the ring; 0 for none
  PortProc ErrorProc;        // caller: line-status events, receive overflow, timeouts
  PortProc ModemProc;        // caller: after each modem-status interrupt
  std::uint8_t* RxBuf;       // caller or OpenPort: receive ring of RxSize bytes
  std::uint16_t RxSize;      // caller: 2..32767
  std::uint16_t RxHead;      // written by the interrupt side only
  std::uint16_t RxTail;      // written by ReadChar only
  std::uint8_t* TxBuf;       // caller or OpenPort: transmit ring of TxSize bytes
  std::uint16_t TxSize;      // caller: 2..32767
  std::uint16_t TxHead;      // written by SendChar and DiscardOutput only
  std::uint16_t TxTail;      // written by the interrupt side (and StartTransmit) only
  bool RxOwned;              // OpenPort allocated RxBuf, ClosePort frees it
  bool TxOwned;              // OpenPort allocated TxBuf, ClosePort frees it
};

// The record of port `port` (1..4) as InitDriver leaves it: the default hardware of that port,
// both rings 2048 bytes and not yet allocated, RTS throttling and kept XON/XOFF bytes, output
// enabled and idle, input flowing, everything else off.
constexpr PortRecord DefaultRecord(std::uint16_t port) {
  PortRecord r{};
  r.Irq = DefaultIrq[port];
  r.Vector = DefaultVector[port];
  r.Base = DefaultBase[port];
  r.RtsFlow = true;
  r.KeepXonXoff = true;
  r.TxEnabled = true;
  r.TxIdle = true;
  r.RxFlowing = true;
  r.RxSize = DefaultRingSize;
  r.TxSize = DefaultRingSize;
  r.RxOwned = true;
  r.TxOwned = true;
  return r;
}

// The transmitter-idle rule, which keeps every byte written to the transmit register from
// landing on one still waiting there. `TxIdle` true means the register is free and no
// transmitter-empty interrupt is on its way, so nothing will move the next byte unless someone
// writes it directly.
//  * The interrupt side sets `TxIdle` true when a transmitter-empty interrupt finds nothing to
//    send: no `PendingCtl`, and the transmit ring empty or output held. The bytes it writes on
//    such an interrupt leave `TxIdle` false, since each brings the next interrupt.
//  * Every other write to the transmit register (a direct send, a restart of held output, an
//    XON or XOFF sent at once) happens only while `TxIdle` is true, and clears it in the same
//    interrupt-disabled step.
//  * While `TxIdle` is false, a data byte waits in the ring and a control byte in `PendingCtl`,
//    which the interrupt side sends first.
//  * Opening a port, and the defaults, set `TxIdle` true.

// One hooked interrupt vector and the open ports that share it.
struct IrqSlot {
  std::uint8_t Count;              // ports attached, 0..4; 0: the slot is free
  std::uint8_t Vector;             // the vector hooked, while Count > 0
  pc::InterruptHandler OldVector;  // what was on Vector before; put back at Count 0
  std::uint16_t Next;              // where in Ports the service starts next time
  NumberedFromOne<std::uint16_t, PortCount> Ports;  // port numbers in places 1..Count
};

// A slot as InitDriver leaves it: free, with the service starting at place 1.
constexpr IrqSlot FreeSlot() {
  IrqSlot s{};
  s.Next = 1;
  return s;
}

using PortTableType = NumberedFromOne<PortRecord, PortCount>;
using IrqSlotTableType = NumberedFromOne<IrqSlot, SlotCount>;

// The four ports, public: an application reads status from them and may change a closed port's
// settings. Slot k is served by the interrupt entry SlotHandler<k>.
extern constinit PortTableType PortTable;
extern constinit IrqSlotTableType IrqSlotTable;
// The result code of the last OpenPort.
extern constinit std::uint8_t PortError;

// The ring rules, for both rings of every port. The writer stores at the head and then advances
// it, the reader takes at the tail and then advances it; an index that reaches the ring's size
// wraps to 0, by comparison rather than division, so sizes need not be powers of two. Head equal
// to tail is empty, and the ring is full when one more advance of the head would make it equal
// to the tail, so a ring of N bytes holds at most N - 1.

// The index after `index` in a ring of `size` bytes.
constexpr std::uint16_t RingNext(std::uint16_t index, std::uint16_t size) {
  const std::uint16_t next = static_cast<std::uint16_t>(index + 1);
  return next == size ? 0 : next;
}

constexpr bool RingEmpty(std::uint16_t head, std::uint16_t tail) { return head == tail; }

constexpr bool RingFull(std::uint16_t head, std::uint16_t tail, std::uint16_t size) {
  return RingNext(head, size) == tail;
}

// The number of bytes a ring holds.
constexpr std::uint16_t RingLevel(std::uint16_t head, std::uint16_t tail, std::uint16_t size) {
  return head >= tail ? static_cast<std::uint16_t>(head - tail)
                      : static_cast<std::uint16_t>(size - tail + head);
}

}  // namespace serial
