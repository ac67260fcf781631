// The driver's beginning and end.
//
// InitDriver runs once at program start, after the runtime is up and before the application:
// it gives every port its default record and frees every slot, without touching any hardware,
// and chains DriverExit into the runtime's exit hooks. The runtime calls the current hook on
// every way out of the program (a normal end, an explicit exit code, a run-time error, a user
// break), so DriverExit closes whatever the application left open, which masks the IRQs and
// puts back the vectors the driver took, and then makes the hook it found current again, so
// that the runtime goes on down the chain.
//
// A user break never leaves a port half opened or half closed for the exit hook to find:
// OpenPort and ClosePort hold the break off across the steps that take and give back what an
// open port holds, so wherever a break ends the program, each port is either open, with its
// rings, its place in a slot and its vector, and DriverExit closes it, or closed with nothing
// held, and DriverExit passes it by.
#include "platform/runtime/services.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"

namespace serial {

constinit rt::ExitHook PrevExitHook = nullptr;

void InitDriver() {
  for (std::uint16_t n = 1; n <= PortCount; ++n) PortTable[n] = DefaultRecord(n);
  for (std::uint16_t k = 1; k <= SlotCount; ++k) IrqSlotTable[k] = FreeSlot();
  PortError = PortOk;
  PrevExitHook = rt::CurrentExitHook();
  rt::SetExitHook(DriverExit);
}

void DriverExit() {
  for (std::uint16_t n = 1; n <= PortCount; ++n) ClosePort(n);
  rt::SetExitHook(PrevExitHook);
}

}  // namespace serial
