#include "platform/host/transport.h"

namespace host {

void Transport::Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    pc::Frame frame;
    frame.data = bytes[i];
    out.push_back(frame);
  }
}

}  // namespace host
