/*
 * Turns a serial device's marked byte stream into frames, one input byte at a time. The position
 * within a marked sequence is kept in `state_` between calls, so a sequence cut by the end of one
 * read is finished by the next.
 */
#include "platform/host/link/parmrk_decoder.h"

namespace host {

void ParmrkDecoder::Decode(const std::uint8_t* bytes, std::size_t count,
                           const pc::FrameFormat& format, std::vector<pc::Frame>& out) {
  auto data = [&](std::uint8_t byte) {
    pc::Frame frame;
    frame.data = byte;
    frame.format = format;
    out.push_back(frame);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::Data:
        if (byte == kMark) {
          state_ = State::Marked;
        } else {
          data(byte);
        }
        break;
      case State::Marked:
        if (byte == kMark) {
          data(kMark);
          state_ = State::Data;
        } else if (byte == kErrorFlag) {
          state_ = State::MarkedError;
        } else {
          // A mark followed by neither known byte is passed on as two data frames, so nothing is
          // dropped.
          data(kMark);
          data(byte);
          state_ = State::Data;
        }
        break;
      case State::MarkedError: {
        pc::Frame frame;
        frame.data = byte;
        frame.format = format;
        // The sequence does not say which error occurred: zero counts as a break even with parity
        // on, and other bytes as a parity error unless the format has no parity to fail.
        if (byte == 0) {
          frame.is_break = true;
        } else if (format.parity != pc::Parity::None) {
          frame.bad_parity = true;
        } else {
          frame.bad_stop = true;
        }
        out.push_back(frame);
        state_ = State::Data;
        break;
      }
    }
  }
}

}  // namespace host
