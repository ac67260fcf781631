// Received bytes from a serial device whose termios marks errors (PARMRK with INPCK), turned
// back into frames with their errors.
//
// With those flags the kernel reports each character the UART flagged by a three-byte sequence
// in the data stream, and doubles a real FFh byte so that it cannot be taken for one:
//
//   FF FF     the data byte FFh
//   FF 00 00  a break
//   FF 00 X   X received with a parity or framing error
//
// The kernel does not say which of the two errors X had. With parity enabled in the format the
// UART is programmed for, it is reported as a parity error (the one a parity check adds);
// without parity only a framing error is possible.
//
// A read can end anywhere, also inside a sequence, so the decoder keeps the part of a sequence
// that it has seen and finishes it with the next read. An FFh followed by anything else cannot
// come from the kernel; it is passed on as the two data bytes it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pc/line.h"

namespace host {

class ParmrkDecoder {
 public:
  static constexpr std::uint8_t kMark = 0xFF;
  static constexpr std::uint8_t kErrorFlag = 0x00;

  // Appends the frames that `bytes` complete to `out`.
  void Decode(const std::uint8_t* bytes, std::size_t count, const pc::FrameFormat& format,
              std::vector<pc::Frame>& out);
  // Forgets a partial sequence (the device was closed).
  void Reset() { state_ = State::Data; }
  bool partial() const { return state_ != State::Data; }

 private:
  enum class State : std::uint8_t { Data, Marked, MarkedError };
  State state_ = State::Data;
};

}  // namespace host
