#include "platform/host/net/call_buffers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace host {

std::size_t LineBytes(std::int32_t bits_per_second, pc::Nanos time) {
  const auto bytes_per_second =
      static_cast<std::int64_t>(bits_per_second / CallBuffers::kBitsPerByte);
  return static_cast<std::size_t>(bytes_per_second * time / pc::Seconds(1));
}

CallBuffers CallBuffers::ForLine(std::int32_t bits_per_second) {
  CallBuffers buffers;
  buffers.receive_buffer = static_cast<int>(LineBytes(bits_per_second, kSocketTime) / 2);
  buffers.read_size = std::max<std::size_t>(LineBytes(bits_per_second, kReadTime), 1);
  buffers.segment =
      static_cast<int>(std::clamp<std::size_t>(buffers.read_size, kMinSegment, kMaxSegment));
  return buffers;
}

void SetCallBuffers(int fd, const CallBuffers& buffers) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffers.receive_buffer, sizeof buffers.receive_buffer);
  setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &buffers.segment, sizeof buffers.segment);
}

}  // namespace host
