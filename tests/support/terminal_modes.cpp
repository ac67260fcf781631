/*
 * Reads and compares terminal modes with non-fatal expectations, so one run reports every field
 * that differs.
 */
#include "support/terminal_modes.h"

#include <gtest/gtest.h>

namespace support {

termios Modes(int fd) {
  // Zeroed, so a failed read still returns defined values.
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

void ExpectSame(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc[" << i << "]";
}

}  // namespace support
