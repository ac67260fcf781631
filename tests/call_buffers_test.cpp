// What the kernel holds of a call for the line: the sizes a call's socket is given at each
// speed, and what Linux really grants for them on loopback, on a dialled socket and on the calls
// a listener accepts. The sender's side is looked at too: the segment this side announces is
// what its kernel sizes its send buffer from.
#include "platform/host/net/call_buffers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/host/net/listening_socket.h"
#include "support/host_peer.h"
#include "support/socket_options.h"

namespace {

using host::CallBuffers;

struct Sizes {
  std::int32_t speed;
  int receive_buffer;     // asked: half a second of the line, which Linux doubles
  std::size_t read_size;  // an eighth of a second
  int segment;            // the read, 400 to 1400 bytes
};

// Bytes a second at 8N1 are a tenth of the bit rate.
constexpr Sizes kSizes[] = {
    {300, 15, 3, 400},       {2400, 120, 30, 400},    {9600, 480, 120, 400},
    {38400, 1920, 480, 480}, {57600, 2880, 720, 720}, {115200, 5760, 1440, 1400},
};

TEST(CallBuffers, EachIsSizedToTheLinesTime) {
  for (const Sizes& s : kSizes) {
    const CallBuffers b = CallBuffers::ForLine(s.speed);
    EXPECT_EQ(b.receive_buffer, s.receive_buffer) << s.speed;
    EXPECT_EQ(b.read_size, s.read_size) << s.speed;
    EXPECT_EQ(b.segment, s.segment) << s.speed;
  }
  // A line too slow for a whole byte in a read still reads one.
  EXPECT_EQ(CallBuffers::ForLine(10).read_size, 1u);
}

using support::IntSocketOption;
using support::KernelMinimumReceiveBuffer;

// One call's sockets: this side's (set up as a call's) and the remote's.
struct Call {
  support::Peer ours;
  support::Peer remote;
};

// This side dials a remote on loopback.
Call Dialled(const CallBuffers& buffers) {
  Call call;
  std::uint16_t port = 0;
  const support::Peer listener(support::ListenOnLoopback(port));
  call.ours = support::Peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  host::SetCallBuffers(call.ours.fd(), buffers);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(call.ours.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
  call.remote = support::Peer(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  return call;
}

// A remote calls this side's listener.
Call Answered(const CallBuffers& buffers) {
  Call call;
  std::string why;
  const host::ListeningSocket listening =
      host::ListenTcp("127.0.0.1", 0, 1, why, [&](int fd) { host::SetCallBuffers(fd, buffers); });
  if (!listening.fd) return {};
  call.remote = support::ConnectTcp(listening.port);
  pollfd p{listening.fd.get(), POLLIN, 0};
  if (poll(&p, 1, support::kGenerousMs) != 1) return {};
  call.ours = support::Peer(accept4(listening.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return call;
}

// A sender's kernel left to size its send buffer from loopback's 64 KiB segments takes 3.9 MB;
// from the segment announced here, a few tens of kilobytes.
constexpr int kSenderBufferBound = 256 * 1024;

TEST(CallBuffers, TheKernelGrantsASecondOfLineOrItsMinimumAndTheSenderASmallBuffer) {
  const int minimum = KernelMinimumReceiveBuffer();
  ASSERT_GT(minimum, 0);
  for (const Sizes& s : kSizes) {
    const CallBuffers buffers = CallBuffers::ForLine(s.speed);
    for (const bool dialled : {true, false}) {
      const Call call = dialled ? Dialled(buffers) : Answered(buffers);
      ASSERT_TRUE(call.ours.open() && call.remote.open()) << s.speed;
      const int granted = IntSocketOption(call.ours.fd(), SOL_SOCKET, SO_RCVBUF);
      const int window = IntSocketOption(call.ours.fd(), IPPROTO_TCP, TCP_WINDOW_CLAMP);
      const int remote_segment = IntSocketOption(call.remote.fd(), IPPROTO_TCP, TCP_MAXSEG);
      const int remote_buffer = IntSocketOption(call.remote.fd(), SOL_SOCKET, SO_SNDBUF);
      const std::string what =
          std::to_string(s.speed) + (dialled ? " bit/s, dialled" : " bit/s, answered");
      // Linux doubles what is asked, and grants no less than its minimum.
      EXPECT_EQ(granted, std::max(2 * s.receive_buffer, minimum)) << what;
      EXPECT_LE(granted, std::max(s.speed / 10, minimum)) << what;
      EXPECT_GT(window, 0) << what;
      EXPECT_LE(window, granted) << what;
      EXPECT_GT(remote_segment, 0) << what;
      EXPECT_LE(remote_segment, s.segment) << what;
      EXPECT_LE(remote_buffer, kSenderBufferBound) << what;
      std::cout << what << ": receive buffer " << granted << " (window " << window
                << "), the remote's segment " << remote_segment << " and send buffer "
                << remote_buffer << "\n";
    }
  }
}

}  // namespace
