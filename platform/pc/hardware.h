// The PC as the driver sees it: port input and output, the processor's interrupt flag, and
// the system's get-vector and set-vector services. Each call acts on the current machine and is
// an instruction boundary.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"

namespace pc {

std::uint8_t InPort(std::uint16_t port);
void OutPort(std::uint16_t port, std::uint8_t value);

void DisableInterrupts();
void EnableInterrupts();

// The handler now installed on `vector`, and installing one.
InterruptHandler GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, InterruptHandler handler);

}  // namespace pc
