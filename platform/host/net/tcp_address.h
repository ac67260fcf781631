// Socket addresses for the TCP links (looking up HOST and PORT, showing an address back), and
// what both do with a connected socket.
#pragma once

#include <sys/socket.h>

#include <cstddef>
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
// HOST:PORT as the user writes it in a LINK: "localhost:2323", "[::1]:2323" (with any control
// byte in HOST written as its code).
std::string ShowHostPort(const std::string& host, std::uint16_t port);

// Turns off Nagle's delay: each byte the UART sends is a frame on the line, to go out now.
void SetNoDelay(int fd);

// write() on a connected socket, except that a peer that has gone makes it fail with EPIPE
// instead of raising SIGPIPE, which would end the program.
ssize_t SendNoSignal(int fd, const void* bytes, std::size_t count);

}  // namespace host
