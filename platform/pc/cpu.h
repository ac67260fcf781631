// The processor as far as the driver can see it: the interrupt-enable flag and the table of 256
// interrupt vectors. Handlers are plain functions; a hardware interrupt calls the one installed
// on its vector with the flag cleared, and the flag is restored when it returns, as an IRET
// restores the flags pushed by the interrupt.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

class Cpu {
 public:
  Cpu();

  bool interrupts_enabled() const { return if_; }
  void set_interrupts_enabled(bool on) { if_ = on; }

  InterruptHandler vector(std::uint8_t number) const { return vectors_[number]; }
  void set_vector(std::uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

  // How many hardware interrupts are being served right now (nesting depth); 0 on the main line.
  int interrupt_depth() const { return depth_; }

 private:
  friend class Machine;
  bool if_ = true;  // the flag is set when a program starts, as DOS leaves it
  int depth_ = 0;
  std::array<InterruptHandler, 256> vectors_{};
};

// The handler the machine's system software leaves on vectors 0Bh and 0Ch (IRQ 3 and 4) before
// any program hooks them. It counts its calls on the current machine and acknowledges the
// interrupt, so that a test can tell it from a driver's entry and see that it was reached.
void SystemIrqHandler();

}  // namespace pc
