// Socket addresses for the TCP links: looking up HOST and PORT, and showing an address back.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The addresses of `host` (a name or a numeric address) at `port`; `passive` for binding.
// Empty on failure, with `why` set to the resolver's reason.
std::vector<SocketAddress> ResolveTcp(const std::string& host, std::uint16_t port, bool passive,
                                      std::string& why);

// "127.0.0.1:2323" or "[::1]:2323".
std::string ShowAddress(const SocketAddress& address);

// Turns off Nagle's delay: each byte the UART sends is a frame on the line, to go out now.
void SetNoDelay(int fd);

}  // namespace host
