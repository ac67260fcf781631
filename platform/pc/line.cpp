/*
 * Derives a frame's length in bits and nanoseconds, its printed name and its parity bit from the
 * format.
 */
#include "platform/pc/line.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace pc {

double FrameFormat::Bits() const {
  const double parity_bits = parity == Parity::None ? 0.0 : 1.0;
  double stop = stop_bits;
  // So 5E2 lasts 1 + 5 + 1 + 1.5 = 8.5 bits.
  if (stop_bits == 2 && data_bits == 5) stop = 1.5;
  return 1.0 + data_bits + parity_bits + stop;
}

// Rounded once per frame: 57600 8N1 gives 173611 ns, where ten rounded bit times would give
// 173610.
Nanos FrameFormat::FrameTime() const { return std::llround(Bits() * 1e9 / baud); }

Nanos FrameFormat::BitTime() const { return std::llround(1e9 / baud); }

std::string FrameFormat::Name() const {
  // Indexed by Parity's value, so the letters must keep the enum's order.
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  char text[48];
  std::snprintf(text, sizeof text, "%g %d%c%s", baud, data_bits, kParity[static_cast<int>(parity)],
                stop_bits == 2 ? (data_bits == 5 ? "1.5" : "2") : "1");
  return text;
}

bool ParityBit(std::uint8_t data, const FrameFormat& format) {
  // 07h has three ones, so Even sends a one to make four.
  const bool odd_ones = (std::popcount(static_cast<unsigned>(data)) & 1) != 0;
  switch (format.parity) {
    case Parity::Odd:
      return !odd_ones;  // the bit makes the count of ones odd
    case Parity::Even:
      return odd_ones;
    case Parity::Mark:
      return true;
    case Parity::Space:
      return false;
    case Parity::None:
      break;
  }
  return true;  // no parity bit: the line is at mark where one would be
}

}  // namespace pc
