// The UART's programmed format as a serial device's termios: speeds, the frame bits for every
// data length, stop bits and parity, and the raw, error-marking modes around them.
#include "platform/host/link/termios_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The baud rate is a double because a divisor need not give a whole number: 115200 / 1047 is about
// 110.03.
pc::FrameFormat Format(double baud, int data, pc::Parity parity, int stop) {
  pc::FrameFormat f;
  f.baud = baud;
  f.data_bits = data;
  f.parity = parity;
  f.stop_bits = stop;
  return f;
}

// The 9600 8N1 start differs from most cases, so a speed or frame bit that was not replaced shows
// up.
termios Base() {
  termios t{};
  t.c_cflag = CS8 | CREAD;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

// Comparing under this whole mask catches stale bits as well as missing ones. CS8 contains the
// bits of CS7, so a 7-bit format merged in without first clearing CSIZE would still read as CS8.
constexpr tcflag_t kFrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

struct Case {
  const char* name = nullptr;
  pc::FrameFormat format;
  speed_t speed = B0;
  tcflag_t frame = 0;  // the cflag bits of kFrameBits that must be set
};

TEST(TermiosFormat, SpeedAndFrameFollowTheFormat) {
  using pc::Parity;
  // With CMSPAR set, PARODD chooses the fixed parity bit: mark with it, space without it. The last
  // three rates lie exactly midway between two speeds, and the higher is expected: 7200 is 2400
  // from both 4800 and 9600.
  const Case cases[] = {
      {"57600 8N1", Format(57600, 8, Parity::None, 1), B57600, CS8},
      {"115200 8N1", Format(115200, 8, Parity::None, 1), B115200, CS8},
      {"9600 7E1", Format(9600, 7, Parity::Even, 1), B9600, CS7 | PARENB},
      {"2400 7O2", Format(2400, 7, Parity::Odd, 2), B2400, CS7 | PARENB | PARODD | CSTOPB},
      {"1200 6M1", Format(1200, 6, Parity::Mark, 1), B1200, CS6 | PARENB | PARODD | CMSPAR},
      {"300 5S2", Format(300, 5, Parity::Space, 2), B300, CS5 | PARENB | CMSPAR | CSTOPB},
      // 115200 / 1047: the divisor the PC uses for 110 baud.
      {"110 8N2", Format(115200.0 / 1047, 8, Parity::None, 2), B110, CS8 | CSTOPB},
      {"134.5", Format(115200.0 / 857, 8, Parity::None, 1), B134, CS8},
      {"50", Format(115200.0 / 2304, 8, Parity::None, 1), B50, CS8},
      {"38400", Format(115200.0 / 3, 8, Parity::None, 1), B38400, CS8},
      // No termios speed for these: the nearest.
      {"7200 to 4800 or 9600", Format(7200, 8, Parity::None, 1), B9600, CS8},
      {"14400 to 19200", Format(14400, 8, Parity::None, 1), B19200, CS8},
      {"28800 to 38400", Format(28800, 8, Parity::None, 1), B38400, CS8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const termios t = host::WithFormat(Base(), c.format);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & kFrameBits, c.frame);
    EXPECT_TRUE(t.c_cflag & CREAD);  // the rest of the flags untouched
  }
}

TEST(TermiosFormat, ARateThatIsNoNumberLeavesTheSpeed) {
  // None of these has a nearest speed, and B0 would ask for a hangup, so the 9600 from Base() must
  // survive.
  for (double baud : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(baud);
    const termios t = host::WithFormat(Base(), Format(baud, 8, pc::Parity::None, 1));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  }
}

// The input has set most of what must go and lacks what must be added, including CREAD, CLOCAL and
// a VMIN of 1. PARMRK marks a bad byte in the input stream, which works only with INPCK on and
// IGNPAR off, since IGNPAR would drop the byte instead.
TEST(TermiosFormat, RawModesMarkErrorsAndDoNothingElse) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IGNBRK | BRKINT | IGNPAR | ISTRIP;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag = CS8 | CRTSCTS;
  const termios t = host::RawLineModes(cooked);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_cc[VMIN], 1);
}

}  // namespace
