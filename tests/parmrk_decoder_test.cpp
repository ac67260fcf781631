// Error-marked input from a serial device: the three marker sequences, a real FFh, which of
// the two errors a marked byte gets, and sequences cut anywhere by the ends of reads.
#include "platform/host/link/parmrk_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using host::ParmrkDecoder;

// Bytes go through a ParmrkDecoder and come out as frames, which Show turns into short words so
// that results compare as plain strings. The decoder keeps an unfinished sequence between calls,
// so two Decode calls on one object stand for two consecutive reads. One table drives both the
// whole-input test and the cut-in-two test.
pc::FrameFormat Format(pc::Parity parity) {
  pc::FrameFormat f;
  f.baud = 57600;
  f.parity = parity;
  return f;
}

// A frame as a short word: "41", "FF", "brk", "pe:41", "fe:41".
std::string Show(const pc::Frame& f) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", f.data);
  // The order decides what shows: a break hides its data and any error flag, and bad parity hides
  // a bad stop bit.
  if (f.is_break) return "brk";
  if (f.bad_parity) return std::string("pe:") + hex;
  if (f.bad_stop) return std::string("fe:") + hex;
  return hex;
}

// Returns only the frames this call completed; a sequence left open stays in d, which is why d is
// taken by reference.
std::vector<std::string> Decode(ParmrkDecoder& d, const std::vector<std::uint8_t>& bytes,
                                pc::Parity parity = pc::Parity::None) {
  std::vector<pc::Frame> frames;
  d.Decode(bytes.data(), bytes.size(), Format(parity), frames);
  std::vector<std::string> shown;
  shown.reserve(frames.size());
  for (const pc::Frame& f : frames) shown.push_back(Show(f));
  return shown;
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  pc::Parity parity;
  std::vector<std::string> frames;
};

// The marker does not say which error occurred, so FF 00 41 stands twice: fe:41 without parity,
// pe:41 with it.
const Case kCases[] = {
    {"plain bytes", {0x41, 0x00, 0x0D}, pc::Parity::None, {"41", "00", "0D"}},
    {"a real FFh arrives doubled", {0x41, 0xFF, 0xFF, 0x42}, pc::Parity::None, {"41", "FF", "42"}},
    {"two real FFh", {0xFF, 0xFF, 0xFF, 0xFF}, pc::Parity::None, {"FF", "FF"}},
    {"a break", {0x41, 0xFF, 0x00, 0x00, 0x42}, pc::Parity::None, {"41", "brk", "42"}},
    {"a marked byte without parity is a framing error",
     {0xFF, 0x00, 0x41},
     pc::Parity::None,
     {"fe:41"}},
    {"a marked byte with parity is a parity error",
     {0xFF, 0x00, 0x41},
     pc::Parity::Even,
     {"pe:41"}},
    {"a marked FFh", {0xFF, 0x00, 0xFF}, pc::Parity::Odd, {"pe:FF"}},
    {"FFh before anything else is two data bytes", {0xFF, 0x41}, pc::Parity::None, {"FF", "41"}},
};

TEST(ParmrkDecoder, Sequences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParmrkDecoder d;
    EXPECT_EQ(Decode(d, c.bytes, c.parity), c.frames);
    EXPECT_FALSE(d.partial());
  }
}

// Every sequence, cut at every place into two reads, gives the same frames.
TEST(ParmrkDecoder, ASequenceCutByTheEndOfAReadIsFinishedByTheNext) {
  for (const Case& c : kCases) {
    // Both ends are included, so FF 00 41 is cut after 0, 1, 2 and 3 bytes, and an empty read on
    // either side is covered.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << c.name << ", cut after " << cut);
      ParmrkDecoder d;
      std::vector<std::uint8_t> first(c.bytes.begin(), c.bytes.begin() + static_cast<long>(cut));
      std::vector<std::uint8_t> second(c.bytes.begin() + static_cast<long>(cut), c.bytes.end());
      std::vector<std::string> frames = Decode(d, first, c.parity);
      // Cut after 2, FF 00 41 gives nothing from the first read and its single frame from the
      // second.
      for (const std::string& f : Decode(d, second, c.parity)) frames.push_back(f);
      EXPECT_EQ(frames, c.frames);
    }
  }
}

TEST(ParmrkDecoder, ResetForgetsAPartialSequence) {
  ParmrkDecoder d;
  // FF 00 may still become a break or a marked byte, so no frame can be given yet.
  EXPECT_TRUE(Decode(d, {0xFF, 0x00}).empty());
  EXPECT_TRUE(d.partial());
  d.Reset();
  // Had FF 00 been kept, this byte would complete it and show as fe:41.
  EXPECT_EQ(Decode(d, {0x41}), std::vector<std::string>{"41"});
}

TEST(ParmrkDecoder, FramesCarryTheFormatTheyWereDecodedFor) {
  ParmrkDecoder d;
  std::vector<pc::Frame> frames;
  const std::uint8_t bytes[] = {0x41};
  d.Decode(bytes, 1, Format(pc::Parity::Mark), frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].format, Format(pc::Parity::Mark));
}

}  // namespace
