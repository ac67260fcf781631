// Socket addresses for the TCP links (looking up HOST and PORT, showing an address back), and
// what both do with a connected socket.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// HOST:PORT as the user writes it: "localhost:2323", "[::1]:2323"; HOST in brackets when it has
// a colon in it, or would be read as a bracketed one. The one way a host and port are written.
std::string JoinHostPort(std::string_view host, std::uint16_t port);
// The same with any control byte in HOST written as its code, to be shown.
std::string ShowHostPort(const std::string& host, std::uint16_t port);
// "127.0.0.1:2323" or "[::1]:2323".
std::string ShowAddress(const SocketAddress& address);

// A decimal port number from `lowest` to 65535, digits only; nothing, with `why` set ("PORT
// must be a number from 1 to 65535"), otherwise.
std::optional<std::uint16_t> ParsePort(std::string_view digits, std::uint16_t lowest,
                                       std::string& why);

// Turns off Nagle's delay: each byte the UART sends is a frame on the line, to go out now.
void SetNoDelay(int fd);

// write() on a connected socket, except that a peer that has gone makes it fail with EPIPE
// instead of raising SIGPIPE, which would end the program.
ssize_t SendNoSignal(int fd, const void* bytes, std::size_t count);

}  // namespace host
