// The ip232 codec, fuzzed two ways.
//
// Any bytes at all from an emulator, cut into reads at places the input chooses: the data, the
// DTR changes and their places (and whether an escape is left waiting) are the same as when
// the bytes come in one read, since TCP may cut the stream anywhere; and they are those that a
// reading of the whole stream by the rules, in this file, finds.
//
// An emulator's data bytes and DTR changes turned into its stream by an encoder of this file's
// own (a data FFh doubled, FF 00 and FF 01 for DTR off and on), cut into reads and decoded: they
// come back, each change at its place. And the modem's bytes as the codec encodes them, with its
// lines messages between them, read back by this file's own emulator side: the bytes come back,
// and each message is a message, never data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/host/link/ip232_codec.h"

namespace {

using fuzz::Check;
using fuzz::Input;
using host::ip232::DtrChange;

struct Decoded {
  std::vector<std::uint8_t> data;
  std::vector<DtrChange> dtr;
  bool partial = false;
  bool operator==(const Decoded&) const = default;
};

// Decodes `stream` in reads whose lengths come from `cuts` (0 to 7 bytes each, so that empty
// reads and reads ending between an escape and its byte both happen).
Decoded DecodeInReads(const std::vector<std::uint8_t>& stream, Input& cuts) {
  host::ip232::Decoder decoder;
  Decoded out;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t n = cuts.Byte() & 0x07;
    // An input that has run out of cut lengths finishes in one read.
    if (cuts.empty() || n > stream.size() - at) n = stream.size() - at;
    decoder.Decode(stream.data() + at, n, out.data, out.dtr);
    at += n;
  }
  out.partial = decoder.partial();
  return out;
}

// What a whole stream from an emulator stands for, read by the rules alone: FF FF is FFh, FF 00
// and FF 01 its DTR off and on, FF and any other byte nothing, anything else itself; an escape
// at the very end waits.
Decoded Reference(const std::vector<std::uint8_t>& stream) {
  Decoded out;
  std::size_t i = 0;
  while (i < stream.size()) {
    if (stream[i] != 0xFF) {
      out.data.push_back(stream[i++]);
    } else if (i + 1 == stream.size()) {
      out.partial = true;
      ++i;
    } else {
      const std::uint8_t next = stream[i + 1];
      if (next == 0xFF) out.data.push_back(0xFF);
      if (next == 0x00 || next == 0x01) out.dtr.push_back({out.data.size(), next == 0x01});
      i += 2;
    }
  }
  return out;
}

}  // namespace

// Input: a mode byte, then for the raw mode the stream in the first half of the rest and the
// read lengths in the second; for the emulator's events pairs of (kind, byte), ended by a kind
// byte FFh, and then the read lengths; for the modem's side pairs of (kind, byte) to the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t mode = input.Byte() % 3;

  if (mode == 0) {
    const std::size_t rest = size < 1 ? 0 : size - 1;
    const std::vector<std::uint8_t> stream(data + size - rest, data + size - rest / 2);
    Input cuts(data + size - rest / 2, rest / 2);
    Decoded at_once;
    host::ip232::Decoder whole;
    whole.Decode(stream.data(), stream.size(), at_once.data, at_once.dtr);
    at_once.partial = whole.partial();
    Check(DecodeInReads(stream, cuts) == at_once,
          "a stream cut into reads decodes otherwise than in one read");
    Check(Reference(stream) == at_once, "the data and DTR changes are not those the rules give");
    return 0;
  }

  if (mode == 1) {
    // The emulator's events, as many as the input describes up to a kind byte FFh.
    std::vector<std::uint8_t> stream;
    Decoded expected;
    while (!input.empty()) {
      const std::uint8_t kind = input.Byte();
      if (kind == 0xFF) break;
      const std::uint8_t byte = input.Byte();
      if (kind % 4 == 3) {
        const bool on = (byte & 1) != 0;
        stream.insert(stream.end(), {0xFF, static_cast<std::uint8_t>(on ? 0x01 : 0x00)});
        expected.dtr.push_back({expected.data.size(), on});
      } else {
        stream.push_back(byte);
        if (byte == 0xFF) stream.push_back(0xFF);
        expected.data.push_back(byte);
      }
    }
    Check(DecodeInReads(stream, input) == expected, "the emulator's events do not come back");
    return 0;
  }

  // The modem's side: bytes and lines messages, read back as an emulator reads them.
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> lines_sent;
  while (!input.empty()) {
    const std::uint8_t kind = input.Byte();
    const std::uint8_t byte = input.Byte();
    if (kind % 4 == 3) {
      const auto message = host::ip232::LinesMessage((byte & 1) != 0, (byte & 2) != 0);
      stream.insert(stream.end(), message.begin(), message.end());
      lines_sent.push_back(byte & 3);
    } else {
      host::ip232::EncodeData(byte, stream);
      sent.push_back(byte);
    }
  }
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> lines_received;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0xFF) {
      received.push_back(stream[i]);
      continue;
    }
    Check(i + 1 < stream.size(), "the modem's stream ends in an escape");
    const std::uint8_t next = stream[++i];
    if (next == 0xFF) {
      received.push_back(0xFF);
    } else {
      Check(next <= 3, "a lines message with bits beyond DCD and RI");
      lines_received.push_back(next);
    }
  }
  Check(received == sent, "the modem's bytes do not come back");
  Check(lines_received == lines_sent, "the modem's lines do not come back");
  return 0;
}
