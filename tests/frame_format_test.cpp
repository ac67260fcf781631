// The frame format a 16450 derives from its divisor latch and line control register, and the
// frame and bit times that follow from it, against values worked out by hand: the rate is
// 115200 / divisor bit/s (a divisor of 0 counts as 65536), a frame is a start bit, the data
// bits, a parity bit if enabled and the stop bits (1.5 of them when "2" is asked with 5 data
// bits), and times are to the nearest nanosecond. The other tests that pace frames take these
// times as literals too, so a wrong frame time fails here and there, not only here.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16450.h"

namespace {

using pc::Parity;
using pc::Uart16450;
constexpr std::uint16_t kBase = 0x3F8;

struct FormatCase {
  const char* name;
  std::uint16_t divisor;
  std::uint8_t lcr;
  // What the UART must make of them.
  double baud;
  int data_bits;
  Parity parity;
  int stop_bits;
  const char* format_name;
  pc::Nanos frame_ns;
  pc::Nanos bit_ns;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FrameFormatOfTheUart : public ::testing::TestWithParam<FormatCase> {
 protected:
  FrameFormatOfTheUart() { machine.cpu().set_interrupts_enabled(false); }

  // As a driver programs it: DLAB on, the divisor's two bytes, then the line control.
  const pc::FrameFormat& Programmed(std::uint16_t divisor, std::uint8_t lcr) {
    machine.Out(kBase + Uart16450::kLcr, Uart16450::kLcrDlab);
    machine.Out(kBase + Uart16450::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
    machine.Out(kBase + Uart16450::kIer, static_cast<std::uint8_t>(divisor >> 8));
    machine.Out(kBase + Uart16450::kLcr, lcr);
    return machine.uart(1)->format();
  }

  pc::Machine machine;
};

TEST_P(FrameFormatOfTheUart, HasTheRateBitsAndTimesWorkedOutByHand) {
  const FormatCase& c = GetParam();
  const pc::FrameFormat& f = Programmed(c.divisor, c.lcr);
  EXPECT_DOUBLE_EQ(f.baud, c.baud);
  EXPECT_EQ(f.data_bits, c.data_bits);
  EXPECT_EQ(f.parity, c.parity);
  EXPECT_EQ(f.stop_bits, c.stop_bits);
  EXPECT_EQ(f.Name(), c.format_name);
  EXPECT_EQ(f.FrameTime(), c.frame_ns);
  EXPECT_EQ(f.BitTime(), c.bit_ns);
}

// LCR: bits 0-1 data bits - 5, bit 2 two stop bits, bit 3 parity on, bit 4 even, bit 5 stick.
// Frame time = bits x divisor x 1e9 / 115200 ns; bit time = divisor x 1e9 / 115200 ns.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFormatOfTheUart,
    ::testing::Values(
        // 10 x 1e9 / 115200 = 86805.56
        FormatCase{"d1_8N1", 1, 0x03, 115200.0, 8, Parity::None, 1, "115200 8N1", 86806, 8681},
        // 9 bits: 9 x 1e9 / 115200 = 78125 exactly
        FormatCase{"d1_6N2", 1, 0x05, 115200.0, 6, Parity::None, 2, "115200 6N2", 78125, 8681},
        // 10 x 2 x 1e9 / 115200 = 173611.11
        FormatCase{"d2_8N1", 2, 0x03, 57600.0, 8, Parity::None, 1, "57600 8N1", 173611, 17361},
        // 11 x 3 x 1e9 / 115200 = 286458.33
        FormatCase{"d3_8E1", 3, 0x1B, 38400.0, 8, Parity::Even, 1, "38400 8E1", 286458, 26042},
        // 10 x 6 x 1e9 / 115200 = 520833.33
        FormatCase{"d6_7O1", 6, 0x0A, 19200.0, 7, Parity::Odd, 1, "19200 7O1", 520833, 52083},
        // 7.5 bits: 7.5 x 12 x 1e9 / 115200 = 781250 exactly
        FormatCase{"d12_5N1_5", 12, 0x04, 9600.0, 5, Parity::None, 2, "9600 5N1.5", 781250, 104167},
        // 8.5 bits: 8.5 x 12 x 1e9 / 115200 = 885416.67
        FormatCase{"d12_5O1_5", 12, 0x0C, 9600.0, 5, Parity::Odd, 2, "9600 5O1.5", 885417, 104167},
        // 11 x 12 x 1e9 / 115200 = 1145833.33
        FormatCase{"d12_8N2", 12, 0x07, 9600.0, 8, Parity::None, 2, "9600 8N2", 1145833, 104167},
        // 10 x 48 x 1e9 / 115200 = 4166666.67
        FormatCase{"d48_7E1", 48, 0x1A, 2400.0, 7, Parity::Even, 1, "2400 7E1", 4166667, 416667},
        // Stick parity, odd: the parity bit is always 1 (mark). 11 x 96 x 1e9 / 115200
        FormatCase{"d96_8M1", 96, 0x2B, 1200.0, 8, Parity::Mark, 1, "1200 8M1", 9166667, 833333},
        // Stick parity, even: always 0 (space). 11 x 384 x 1e9 / 115200 = 36666666.67
        FormatCase{"d384_8S1", 384, 0x3B, 300.0, 8, Parity::Space, 1, "300 8S1", 36666667, 3333333},
        // 8 x 1047 x 1e9 / 115200 = 72708333.33; 115200 / 1047 = 110.0287 bit/s
        FormatCase{"d1047_6N1", 1047, 0x01, 115200.0 / 1047, 6, Parity::None, 1, "110.029 6N1",
                   72708333, 9088542},
        // 11 x 2304 x 1e9 / 115200 = 220000000 exactly
        FormatCase{"d2304_7E2", 2304, 0x1E, 50.0, 7, Parity::Even, 2, "50 7E2", 220000000,
                   20000000},
        // The largest divisor: 10 x 65535 x 1e9 / 115200 = 5688802083.33
        FormatCase{"d65535_8N1", 65535, 0x03, 115200.0 / 65535, 8, Parity::None, 1, "1.75784 8N1",
                   5688802083, 568880208},
        // A divisor of 0 divides by 65536: 10 x 65536 x 1e9 / 115200 = 5688888888.89
        FormatCase{"d0_8N1", 0, 0x03, 1.7578125, 8, Parity::None, 1, "1.75781 8N1", 5688888889,
                   568888889}),
    [](const ::testing::TestParamInfo<FormatCase>& tp) { return std::string(tp.param.name); });

}  // namespace
