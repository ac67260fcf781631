// Opening a port: validate, try the heap, test the UART, program it, place the rings, attach to
// an interrupt slot, switch the lines and interrupts on, and derive the first output holds.
//
// The port is quietened first (closed if it was open, else its interrupts and modem lines
// switched off), so whatever fails later leaves it closed with DTR, RTS and OUT2 low. The
// settings are checked in a fixed order and only the first failure is reported. The heap is
// tried before anything is allocated for good: the receive ring, if the driver must provide it,
// is allocated and held while the transmit ring's size is compared with what is left, then
// given back, so that the allocations made later cannot fail and a refusal holds no memory.
// A UART that answers is one whose interrupt identification has bits 3 to 7 clear, as they
// always are on an 8250 or 16450; a missing chip reads FFh and a 16550 with FIFOs on sets
// bits 6 and 7, and the driver serves neither.
//
// Until the last two steps the port's UART raises nothing and no slot lists the port, so the
// interrupt service never looks at its record. Slots are searched in order: the first in use on
// the port's vector is joined, else the lowest free one is taken. Joining disables interrupts
// before the count is raised, since the slot's service may be running for its other ports and
// must never see a count that covers a place not yet written. Taking a new slot needs no such
// window: the slot is filled in before its entry goes on the vector, and the entry is in place
// before the IRQ is unmasked. The modem lines, the UART's interrupts and the output holds are
// then set in one interrupt-disabled step, so the port's first interrupts find its holds and
// TxEnabled already in place.
//
// A user break is held off from the heap trial to the end of the call. In those steps the port
// takes what it will hold while open (a trial block, then its rings, a place in a slot, perhaps
// the vector and the IRQ), and only the last of them marks it open: a break there would leave
// the program's end to the exit hook with a port that holds all that but is not open, which
// the hook passes by. Held off, the break is taken at the first boundary after the call, when
// the port is either open, and the exit hook closes it, or closed with nothing held. The held
// steps never wait, so a break is put off by some twenty bus cycles and service calls.
// Before the heap trial a break finds the port as the quieting left it: closed, with its
// interrupts and lines off, or, within the close of an open port, as ClosePort says.
#include "platform/pc/hardware.h"
#include "platform/runtime/services.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

constexpr std::int32_t MinBaud = 50;
constexpr std::int32_t MaxBaud = 115200;

// The parity bits of the line control byte for an upper-cased parity letter; false when the
// letter names no parity.
bool ParityBits(std::uint8_t letter, std::uint8_t& bits) {
  switch (letter) {
    case 'N':
      bits = hw::LcrParityNone;
      return true;
    case 'O':
      bits = hw::LcrParityOdd;
      return true;
    case 'E':
      bits = hw::LcrParityEven;
      return true;
    case '1':
      bits = hw::LcrParityMark;
      return true;
    case '0':
      bits = hw::LcrParitySpace;
      return true;
    default:
      return false;
  }
}

bool RingSizeValid(std::uint16_t size) { return size >= MinRingSize && size <= MaxRingSize; }

// The first failing setting's code, or 0. Once the parity letter has passed, `parity_bits` holds
// its bits of the line control byte.
std::uint8_t Validate(const PortRecord& p, std::int32_t Baud, std::uint16_t DataBits,
                      std::uint16_t StopBits, std::uint8_t parity, std::uint8_t& parity_bits) {
  if (Baud < MinBaud || Baud > MaxBaud) return PortErrorBaud;
  if (DataBits < 5 || DataBits > 8) return PortErrorDataBits;
  if (StopBits < 1 || StopBits > 2) return PortErrorStopBits;
  if (!ParityBits(parity, parity_bits)) return PortErrorParity;
  if (!RingSizeValid(p.RxSize) || !RingSizeValid(p.TxSize)) return PortErrorRingSize;
  return PortOk;
}

// Marks the rings the driver will have to allocate, if they fit into the heap together, and
// leaves the heap as it found it.
std::uint8_t TryHeap(PortRecord& p) {
  std::uint8_t error = PortOk;
  p.RxOwned = false;
  p.TxOwned = false;
  if (p.RxBuf == nullptr) {
    if (p.RxSize > rt::LargestFreeBlock()) {
      error = PortErrorHeap;
    } else {
      p.RxBuf = static_cast<std::uint8_t*>(rt::Allocate(p.RxSize));
      p.RxOwned = true;
    }
  }
  if (p.TxBuf == nullptr) {
    if (p.TxSize > rt::LargestFreeBlock()) {
      error = PortErrorHeap;
    } else {
      p.TxOwned = true;
    }
  }
  // The trial block goes back; the transmit ring was only measured.
  FreeOwnedRing(p.RxOwned, p.RxBuf, p.RxSize);
  return error;
}

}  // namespace

bool OpenPort(std::uint16_t Port, std::int32_t Baud, std::uint16_t DataBits, std::uint16_t StopBits,
              char Parity) {
  if (!IsPortNumber(Port)) {
    PortError = PortErrorNumber;
    return false;
  }
  PortRecord& p = PortTable[Port];

  if (p.IsOpen) {
    ClosePort(Port);
  } else {
    pc::OutPort(Reg(p, hw::InterruptEnable), hw::IerNone);
    pc::OutPort(Reg(p, hw::ModemControl), hw::McrNone);
  }

  const std::uint8_t parity = rt::ToUpper(static_cast<std::uint8_t>(Parity));

  // From here to the return a user break waits: the port is taking what it will hold open.
  const rt::BreakHold hold;
  std::uint8_t parity_bits = 0;
  PortError = Validate(p, Baud, DataBits, StopBits, parity, parity_bits);
  if (PortError == PortOk) {
    PortError = TryHeap(p);
    if (PortError == PortOk && (pc::InPort(Reg(p, hw::InterruptId)) & hw::IidMustBeZero) != 0) {
      PortError = PortErrorNoUart;
    }
  }
  if (PortError != PortOk) return false;

  if (p.RxBuf == nullptr) p.RxBuf = static_cast<std::uint8_t*>(rt::Allocate(p.RxSize));
  p.RxHead = 0;
  p.RxTail = 0;
  if (p.TxBuf == nullptr) p.TxBuf = static_cast<std::uint8_t*>(rt::Allocate(p.TxSize));
  p.TxHead = 0;
  p.TxTail = 0;

  const std::uint16_t divisor = static_cast<std::uint16_t>(ClockRate / Baud);
  pc::OutPort(Reg(p, hw::LineControl), hw::LcrDivisorLatch);
  pc::OutPort(Reg(p, hw::DivisorHigh), static_cast<std::uint8_t>(divisor >> 8));
  pc::OutPort(Reg(p, hw::DivisorLow), static_cast<std::uint8_t>(divisor & 0xFF));

  const std::uint8_t frame = static_cast<std::uint8_t>(
      (DataBits - 5) | (StopBits == 2 ? hw::LcrTwoStopBits : 0) | parity_bits);
  pc::OutPort(Reg(p, hw::LineControl), frame);

  p.LineStatus = pc::InPort(Reg(p, hw::LineStatusReg));
  p.ModemStatus = pc::InPort(Reg(p, hw::ModemStatusReg));
  static_cast<void>(pc::InPort(Reg(p, hw::ReceiveBuffer)));
  p.XoffReceived = false;
  p.TxIdle = true;
  p.RxFlowing = true;
  // A control byte left over from before the port was closed was meant for the peer of that
  // time, not for whoever is on the line now. Kept, it would also break the transmitter-idle
  // rule: the first transmitter-empty interrupt would send it with TxIdle still true, and the
  // next direct write could land on it.
  p.PendingCtl = 0;

  std::uint16_t joined = 0;
  std::uint16_t free_slot = 0;
  for (std::uint16_t k = 1; k <= SlotCount; ++k) {
    const IrqSlot& s = IrqSlotTable[k];
    if (s.Count > 0 && s.Vector == p.Vector) {
      joined = k;
      break;
    }
    if (s.Count == 0 && free_slot == 0) free_slot = k;
  }

  // Joined or taken, the slot is left with interrupts disabled for the enable step below; the
  // two differ only in where that window opens.
  if (joined != 0) {
    IrqSlot& s = IrqSlotTable[joined];
    // Before the count is raised: the slot's service may be running for its other ports, and
    // must never see a count that covers a place not yet written.
    pc::DisableInterrupts();
    ++s.Count;
    s.Ports[s.Count] = Port;
    p.Slot = static_cast<std::uint8_t>(joined);
  } else if (free_slot != 0) {
    IrqSlot& s = IrqSlotTable[free_slot];
    p.Slot = static_cast<std::uint8_t>(free_slot);
    s.Count = 1;
    s.Ports[1] = Port;
    s.Vector = p.Vector;
    s.OldVector = pc::GetVector(p.Vector);
    pc::SetVector(p.Vector, SlotHandler(free_slot));
    const std::uint8_t mask = pc::InPort(hw::PicMask);
    pc::OutPort(hw::PicMask, static_cast<std::uint8_t>(mask & ~hw::IrqBit(p.Irq)));
    // Only now: nothing could enter the slot before its entry was on the vector and its IRQ
    // unmasked, and by then the slot was filled in.
    pc::DisableInterrupts();
  } else {
    PortError = PortErrorNoSlot;
    FreeOwnedRings(p);
    return false;
  }

  p.IsOpen = true;
  pc::OutPort(Reg(p, hw::ModemControl), hw::McrOpen);
  pc::OutPort(Reg(p, hw::InterruptEnable), hw::IerAllSources);

  // XoffReceived was cleared with the snapshot, so only the lines can hold output yet.
  p.TxEnabled = !DeriveOutputHolds(p);
  pc::EnableInterrupts();
  return true;
}

}  // namespace serial
