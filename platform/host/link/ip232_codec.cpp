#include "platform/host/link/ip232_codec.h"

namespace host::ip232 {

void Decoder::Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                     std::vector<DtrChange>& dtr) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (!escaped_) {
      if (b == kEscape) {
        escaped_ = true;
      } else {
        data.push_back(b);
      }
      continue;
    }
    escaped_ = false;
    if (b == kEscape) {
      data.push_back(kEscape);
    } else if (b == kDtrOff || b == kDtrOn) {
      dtr.push_back({data.size(), b == kDtrOn});
    }
  }
}

void EncodeData(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  if (byte == kEscape) out.push_back(kEscape);
  out.push_back(byte);
}

std::array<std::uint8_t, 2> LinesMessage(bool dcd, bool ri) {
  return {kEscape, static_cast<std::uint8_t>((dcd ? kDcd : 0) | (ri ? kRi : 0))};
}

}  // namespace host::ip232
