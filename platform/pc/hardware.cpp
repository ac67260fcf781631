/*
 * Reads and installs vectors on the current machine, each at the cost of a boundary.
 */
#include "platform/pc/hardware.h"

#include "platform/pc/machine.h"

namespace pc {

InterruptHandler GetVector(std::uint8_t vector) {
  Machine& m = Machine::Current();
  m.ServiceCall(kServiceCallCost);
  return m.cpu().vector(vector);
}

// Installed before the boundary, so an interrupt delivered there already reaches the new handler.
void SetVector(std::uint8_t vector, InterruptHandler handler) {
  Machine& m = Machine::Current();
  m.cpu().set_vector(vector, handler);
  m.ServiceCall(kServiceCallCost);
}

}  // namespace pc
