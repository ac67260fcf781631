// A terminal's modes as a test reads and compares them: the program must put back exactly what
// it found, so the flags and control characters it may change are compared whole.
#pragma once

#include <termios.h>

namespace support {

// The modes of the terminal on `fd` now (a failure to read them fails the test).
termios Modes(int fd);
// Expects `a` and `b` to have the same flags and control characters.
void ExpectSame(const termios& a, const termios& b);

}  // namespace support
