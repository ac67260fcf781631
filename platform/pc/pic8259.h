// The master 8259A programmable interrupt controller as a PC wires it: ports 20h (commands,
// IRR/ISR reads) and 21h (mask), inputs IRQ 0 to 7, vectors 08h + n, edge-triggered inputs,
// fully nested priority with IRQ 0 highest, non-specific and specific end of interrupt.
//
// Edge triggering is the part that matters for serial drivers. A rising input sets its request
// bit in IRR; an input that stays high asks for nothing more, and must fall before it can ask
// again. A request whose input falls before it is acknowledged is withdrawn (the datasheet
// requires the input to stay high until the acknowledge). The mask only stops a request from
// passing to the processor; IRR keeps it. A request is passed on when it is unmasked and of
// higher priority than every level in service.
//
// Each input is the OR of the sources wired to it: on a multiport card two UARTs drive one IRQ
// line, and the line is high while either of them pulls it high.
#pragma once

#include <cstdint>

#include "platform/pc/io_bus.h"

namespace pc {

class Pic8259 final : public IoDevice {
 public:
  static constexpr std::uint16_t kCommandPort = 0x20;
  static constexpr std::uint16_t kDataPort = 0x21;

  // OCW2: end-of-interrupt commands.
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;
  static constexpr std::uint8_t kSpecificEoi = 0x60;  // + level
  // OCW3 (bits 4-3 = 01): read-register selection.
  static constexpr std::uint8_t kOcw3 = 0x08;
  static constexpr std::uint8_t kReadIrr = 0x0A;
  static constexpr std::uint8_t kReadIsr = 0x0B;
  // ICW1 (bit 4 = 1) starts initialisation; bit 0 says ICW4 follows, bit 1 single chip.
  static constexpr std::uint8_t kIcw1 = 0x10;
  static constexpr std::uint8_t kIcw1NeedIcw4 = 0x01;
  static constexpr std::uint8_t kIcw1Single = 0x02;

  // As the system's start-up leaves the controller: vectors at 08h, IRQ 0, 1, 2 and 6 enabled.
  static constexpr std::uint8_t kBootVectorBase = 0x08;
  static constexpr std::uint8_t kBootMask = 0xB8;

  Pic8259();

  // IoDevice, mapped at 20h for two ports. Every interrupt service ends with a non-specific
  // end of interrupt, so that command is told apart here, inline.
  std::uint8_t Read(std::uint16_t offset) override;
  void Write(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 0 && value == kNonSpecificEoi) {
      // It ends the level of highest priority in service: the lowest set bit of ISR, which
      // x & (x - 1) clears (and leaves an empty ISR empty).
      isr_ = static_cast<std::uint8_t>(isr_ & (isr_ - 1));
      Update();
    } else {
      WriteRegister(offset, value);
    }
  }

  // Source `source` (0..31, one bit per device) drives input `irq` high or low. Inline: every
  // change of a UART's interrupt output comes through here.
  void SetSource(int irq, int source, bool high) {
    std::uint32_t& input = sources_[irq];
    const bool was_high = input != 0;
    const std::uint32_t bit = 1u << source;
    input = high ? (input | bit) : (input & ~bit);
    if ((input != 0) == was_high) return;
    // An edge. A rising one latches a request; a falling one withdraws a request not yet
    // acknowledged, and leaves the registers as they are when it already was.
    const auto level = static_cast<std::uint8_t>(1u << irq);
    const auto irr = static_cast<std::uint8_t>(high ? irr_ | level : irr_ & ~level);
    if (irr == irr_) return;
    irr_ = irr;
    Update();
  }
  bool input(int irq) const { return sources_[irq] != 0; }

  // INTR: a request the processor should take now.
  bool Intr() const { return intr_; }
  // INTA: moves the highest pending request into service and gives its vector.
  std::uint8_t Acknowledge();

  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  std::uint8_t imr() const { return imr_; }
  std::uint8_t vector_base() const { return vector_base_; }

 private:
  // INTR follows from the registers: an unmasked request at a level above (numbered below) the
  // highest level in service, or any unmasked request when none is in service. The levels
  // above the highest in service are the bits below the lowest set bit of ISR; with none in
  // service, 0 - 1 sets every bit, so the same expression lets every request through.
  void Update() {
    const unsigned requests = irr_ & ~imr_ & 0xFFu;
    const unsigned outranking = (isr_ & (0u - isr_)) - 1u;
    intr_ = (requests & outranking) != 0;
  }
  void WriteRegister(std::uint16_t offset, std::uint8_t value);

  std::uint8_t irr_ = 0;                        // interrupt request register
  std::uint8_t isr_ = 0;                        // in-service register
  std::uint8_t imr_ = kBootMask;                // interrupt mask register (1 = masked)
  std::uint8_t vector_base_ = kBootVectorBase;  // ICW2
  bool read_isr_ = false;                       // OCW3: port 20h reads ISR instead of IRR
  int init_step_ = 0;  // 0: operating; 2, 3, 4: the ICW expected next on port 21h
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
  bool intr_ = false;  // derived: a request outranks everything in service
  // Per input, one bit per source pulling it high; the input's level is "any bit set".
  std::uint32_t sources_[8] = {};
};

}  // namespace pc
