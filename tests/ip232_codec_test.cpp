// The ip232 framing as pure functions: the emulator's stream decoded into data and DTR changes
// (FFh doubled for a data FFh, a DTR message between any two bytes, an escape whose byte comes
// with the next read), and the modem's bytes and lines as the emulator gets them.
#include "platform/host/link/ip232_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::ip232::Decoder;
using host::ip232::DtrChange;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
  Bytes data;
  std::vector<DtrChange> dtr;
  bool operator==(const Decoded&) const = default;
};

// `reads` through one decoder, in turn.
Decoded DecodeReads(const std::vector<Bytes>& reads, bool* partial_at_end = nullptr) {
  Decoder d;
  Decoded out;
  for (const Bytes& r : reads) d.Decode(r.data(), r.size(), out.data, out.dtr);
  if (partial_at_end != nullptr) *partial_at_end = d.partial();
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes stream;
  Decoded expected;
  bool partial = false;
};

const DecodeCase kDecodeCases[] = {
    {"plain bytes", {0x41, 0x00, 0x01, 0x0D}, {{0x41, 0x00, 0x01, 0x0D}, {}}},
    {"a data FFh comes doubled", {0x41, 0xFF, 0xFF, 0x42}, {{0x41, 0xFF, 0x42}, {}}},
    {"two data FFh", {0xFF, 0xFF, 0xFF, 0xFF}, {{0xFF, 0xFF}, {}}},
    {"DTR off", {0xFF, 0x00}, {{}, {{0, false}}}},
    {"DTR on", {0xFF, 0x01}, {{}, {{0, true}}}},
    {"DTR off between two bytes", {0x41, 0xFF, 0x00, 0x42}, {{0x41, 0x42}, {{1, false}}}},
    {"DTR off then on after a data FFh",
     {0xFF, 0xFF, 0xFF, 0x00, 0x43, 0xFF, 0x01},
     {{0xFF, 0x43}, {{1, false}, {2, true}}}},
    {"a message after a doubled FFh is not data", {0xFF, 0xFF, 0xFF, 0x01}, {{0xFF}, {{1, true}}}},
    {"an escape with a byte that means nothing is dropped whole",
     {0x41, 0xFF, 0x07, 0x42, 0xFF, 0x80},
     {{0x41, 0x42}, {}}},
    {"an escape at the end waits", {0x41, 0xFF}, {{0x41}, {}}, true},
};

TEST(Ip232Codec, TheEmulatorsStreamDecodes) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    bool partial = false;
    EXPECT_EQ(DecodeReads({c.stream}, &partial), c.expected);
    EXPECT_EQ(partial, c.partial);
  }
}

// Every stream, cut at every place into two reads and into reads of a byte each, decodes alike:
// a DTR message or a doubled FFh split across reads is whole.
TEST(Ip232Codec, ReadsCutAnywhereDecodeAlike) {
  for (const DecodeCase& c : kDecodeCases) {
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      const Bytes head(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(cut));
      const Bytes tail(c.stream.begin() + static_cast<std::ptrdiff_t>(cut), c.stream.end());
      EXPECT_EQ(DecodeReads({head, tail}), c.expected);
    }
    std::vector<Bytes> singles;
    for (const std::uint8_t b : c.stream) singles.push_back({b});
    SCOPED_TRACE(std::string(c.name) + ", a byte a read");
    EXPECT_EQ(DecodeReads(singles), c.expected);
  }
}

// A DTR message between any two bytes of data (FFh among them) is found at its place, whichever
// read it comes in.
TEST(Ip232Codec, ADtrChangeBetweenAnyTwoBytesIsFoundThere) {
  const Bytes data = {0x41, 0xFF, 0x00, 0xFF, 0x01, 0x0D};
  for (std::size_t at = 0; at <= data.size(); ++at) {
    for (const bool on : {false, true}) {
      Bytes stream;
      for (std::size_t i = 0; i <= data.size(); ++i) {
        if (i == at) {
          stream.push_back(0xFF);
          stream.push_back(on ? 0x01 : 0x00);
        }
        if (i == data.size()) break;
        if (data[i] == 0xFF) stream.push_back(0xFF);
        stream.push_back(data[i]);
      }
      SCOPED_TRACE("DTR " + std::string(on ? "on" : "off") + " before data byte " +
                   std::to_string(at));
      const Decoded expected{data, {{at, on}}};
      EXPECT_EQ(DecodeReads({stream}), expected);
      for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes tail(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        EXPECT_EQ(DecodeReads({head, tail}), expected) << "cut at " << cut;
      }
    }
  }
}

TEST(Ip232Codec, AResetForgetsAnEscapeWaitingForItsByte) {
  Decoder d;
  Decoded out;
  const Bytes first = {0x41, 0xFF};
  d.Decode(first.data(), first.size(), out.data, out.dtr);
  ASSERT_TRUE(d.partial());
  d.Reset();
  EXPECT_FALSE(d.partial());
  const Bytes next = {0x00, 0x42};
  d.Decode(next.data(), next.size(), out.data, out.dtr);
  EXPECT_EQ(out, (Decoded{{0x41, 0x00, 0x42}, {}}));
}

TEST(Ip232Codec, TheModemsBytesGoOutWithFFhDoubled) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0x41}, {0x41}},       {{0x00, 0x01, 0x02, 0x03}, {0x00, 0x01, 0x02, 0x03}},
      {{0xFF}, {0xFF, 0xFF}}, {{0x41, 0xFF, 0xFF, 0x42}, {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x42}},
      {{0xFE}, {0xFE}},
  };
  for (const Case& c : cases) {
    Bytes out;
    for (const std::uint8_t b : c.in) host::ip232::EncodeData(b, out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Ip232Codec, TheModemsLinesAreBitZeroDcdAndBitOneRi) {
  struct Case {
    bool dcd;
    bool ri;
    std::array<std::uint8_t, 2> message;
  };
  const Case cases[] = {
      {false, false, {0xFF, 0x00}},
      {true, false, {0xFF, 0x01}},
      {false, true, {0xFF, 0x02}},
      {true, true, {0xFF, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DCD ") + (c.dcd ? "on" : "off") + ", RI " + (c.ri ? "on" : "off"));
    EXPECT_EQ(host::ip232::LinesMessage(c.dcd, c.ri), c.message);
  }
}

}  // namespace
