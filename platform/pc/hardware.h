// The PC as the driver sees it: port input and output, the processor's interrupt flag, and
// the system's get-vector and set-vector services. Each call acts on the current machine and is
// an instruction boundary.
//
// The port and flag calls are inline: the driver makes several for every byte it moves, and a
// call into another unit for each would cost more than the boundary itself.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"

namespace pc {

inline std::uint8_t InPort(std::uint16_t port) { return Machine::Current().In(port); }
inline void OutPort(std::uint16_t port, std::uint8_t value) { Machine::Current().Out(port, value); }

inline void DisableInterrupts() { Machine::Current().SetInterruptFlag(false); }
inline void EnableInterrupts() { Machine::Current().SetInterruptFlag(true); }

// The handler now installed on `vector`, and installing one.
InterruptHandler GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, InterruptHandler handler);

}  // namespace pc
