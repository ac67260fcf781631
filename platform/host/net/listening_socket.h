// A TCP socket listening on a host's address: bound when it is made, so that an address in use
// is found at once, and told back with the port the kernel chose where port 0 was asked for;
// and what its accept() errors mean.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/net/tcp_address.h"
#include "platform/posix/unique_fd.h"

namespace host {

// Where a listener goes when no address is given: the loopback, so that a line is offered to the
// network only when asked.
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

struct ListeningSocket {
  sys::UniqueFd fd;     // non-blocking, close on exec; none on failure
  SocketAddress bound;  // the address it listens on
  std::uint16_t port = 0;
};

// Listens on the first address of `host` (a name or a numeric address; empty:
// kDefaultListenAddress) at `port` that takes it, with `backlog` connections queued at most;
// `before_listen`, if given, is called on the socket before it listens (the connections it accepts
// inherit what it sets). On failure the socket is none and `why` says why.
ListeningSocket ListenTcp(const std::string& host, std::uint16_t port, int backlog,
                          std::string& why,
                          const std::function<void(int fd)>& before_listen = nullptr);

// Whether an error of accept() belongs to the connection it was taking rather than to the
// listener: nothing was there after all (EAGAIN, EINTR), or Linux reports that connection's own
// failure (it was aborted, its network went down). That one is gone, and the listener stays
// readable for the next. Any other error (out of descriptors or memory) leaves the connection
// queued and the listener readable: trying again at once would spin.
bool AcceptErrorOfTheConnection(int error);

// The port of an IPv4 or IPv6 address; 0 for any other.
std::uint16_t PortOf(const SocketAddress& address);

}  // namespace host
