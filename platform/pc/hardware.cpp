#include "platform/pc/hardware.h"

#include "platform/pc/machine.h"

namespace pc {

std::uint8_t InPort(std::uint16_t port) { return Machine::Current().In(port); }

void OutPort(std::uint16_t port, std::uint8_t value) { Machine::Current().Out(port, value); }

void DisableInterrupts() { Machine::Current().SetInterruptFlag(false); }

void EnableInterrupts() { Machine::Current().SetInterruptFlag(true); }

InterruptHandler GetVector(std::uint8_t vector) {
  Machine& m = Machine::Current();
  m.ServiceCall(kServiceCallCost);
  return m.cpu().vector(vector);
}

void SetVector(std::uint8_t vector, InterruptHandler handler) {
  Machine& m = Machine::Current();
  m.cpu().set_vector(vector, handler);
  m.ServiceCall(kServiceCallCost);
}

}  // namespace pc
