// The modem-line protocol that emulators speak to a modem on a TCP connection (ip232): the
// serial line's bytes, with the few modem lines that matter to a BBS carried between them.
//
// Both ways FFh is an escape, and the byte after it says what it is:
//
//   from the emulator   FF FF  the data byte FFh
//                       FF 00  its DTR off
//                       FF 01  its DTR on
//   to the emulator     FF FF  the data byte FFh
//                       FF nn  the modem's lines: bit 0 DCD, bit 1 RI (00h to 03h)
//
// Nothing else follows an escape from the emulator; a pair that is none of these says nothing
// and is dropped whole. A read can end between an escape and its byte, so the decoder keeps an
// escape it has seen and finishes it with the next read.
//
// The functions here know nothing of the link: they turn bytes into bytes and line states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::ip232 {

inline constexpr std::uint8_t kEscape = 0xFF;
// After the escape, from the emulator.
inline constexpr std::uint8_t kDtrOff = 0x00;
inline constexpr std::uint8_t kDtrOn = 0x01;
// The bits of the lines byte after the escape, to the emulator.
inline constexpr std::uint8_t kDcd = 0x01;
inline constexpr std::uint8_t kRi = 0x02;

// The emulator's DTR from data byte `at` of the decoded data on.
struct DtrChange {
  std::size_t at = 0;
  bool on = false;
  bool operator==(const DtrChange&) const = default;
};

// The emulator's stream, read by read.
class Decoder {
 public:
  // Appends the data bytes of `bytes` to `data`, and to `dtr` each DTR message, `at` counting
  // in `data` as it is at the message.
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
              std::vector<DtrChange>& dtr);
  // Forgets an escape still waiting for its byte (the connection ended).
  void Reset() { escaped_ = false; }
  bool partial() const { return escaped_; }

 private:
  bool escaped_ = false;  // the last byte read was an escape
};

// Appends `byte`, as the modem sends it to the emulator, to `out`.
void EncodeData(std::uint8_t byte, std::vector<std::uint8_t>& out);
// The message that gives the emulator the modem's DCD and RI.
std::array<std::uint8_t, 2> LinesMessage(bool dcd, bool ri);

}  // namespace host::ip232
