// Whether a user break is waiting for the program: one that the break signals kept because no
// runtime was there to tell ends the next program at its first main-line boundary.
#pragma once

#include "platform/pc/hardware.h"
#include "platform/runtime/runtime.h"

namespace support {

// Runs on `runtime` a program that reaches one boundary and would then go on; true if it ended
// there instead, with a user break's 255.
inline bool EndsAtItsFirstBoundary(rt::Runtime& runtime) {
  static bool reached_after = false;
  reached_after = false;
  const int code = rt::RunProgram(runtime, {}, [] {
    pc::InPort(0x21);  // the boundary
    reached_after = true;
  });
  return code == 255 && !reached_after;
}

}  // namespace support
