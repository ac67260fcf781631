/*
 * Default I/O for transports that do not override it: plain read() and write() on the current
 * line_fd(), and one appended frame per byte.
 */
#include "platform/host/link/transport.h"

#include <unistd.h>

namespace host {

ssize_t Transport::Read(std::uint8_t* buffer, std::size_t size) {
  return read(line_fd(), buffer, size);
}

ssize_t Transport::Write(const std::uint8_t* bytes, std::size_t count) {
  return write(line_fd(), bytes, count);
}

void Transport::Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    pc::Frame frame;
    frame.data = bytes[i];
    out.push_back(frame);
  }
}

}  // namespace host
