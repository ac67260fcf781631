/*
 * Starts the vector table with an acknowledging handler on two vectors; an interrupt through a
 * vector left null throws.
 */
#include "platform/pc/cpu.h"

#include "platform/pc/hardware.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"

namespace pc {

Cpu::Cpu() {
  vectors_[0x0B] = &SystemIrqHandler;
  vectors_[0x0C] = &SystemIrqHandler;
}

void SystemIrqHandler() {
  Machine::Current().CountSystemIrq();
  OutPort(Pic8259::kCommandPort, Pic8259::kNonSpecificEoi);
}

}  // namespace pc
