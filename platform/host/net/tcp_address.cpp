#include "platform/host/net/tcp_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/host/printable.h"

namespace host {

std::vector<SocketAddress> ResolveTcp(const std::string& host, std::uint16_t port, bool passive,
                                      std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::vector<SocketAddress> addresses;
  if (r != 0) {
    why = gai_strerror(r);
    return addresses;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) why = "no address found";
  return addresses;
}

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
  const bool bracket = host.find(':') != std::string_view::npos || host.starts_with('[');
  const std::string shown = bracket ? "[" + std::string(host) + "]" : std::string(host);
  return shown + ":" + std::to_string(port);
}

std::string ShowHostPort(const std::string& host, std::uint16_t port) {
  return Printable(JoinHostPort(host, port));
}

std::string ShowAddress(const SocketAddress& address) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(address.get(), address.length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return JoinHostPort(host, static_cast<std::uint16_t>(std::strtoul(service, nullptr, 10)));
}

std::optional<std::uint16_t> ParsePort(std::string_view digits, std::uint16_t lowest,
                                       std::string& why) {
  int value = 0;
  const bool ok = !digits.empty() && digits.size() <= 5 &&
                  std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  for (const char c : ok ? digits : std::string_view()) value = value * 10 + (c - '0');
  if (!ok || value < lowest || value > 65535) {
    why = "PORT must be a number from " + std::to_string(lowest) + " to 65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ssize_t SendNoSignal(int fd, const void* bytes, std::size_t count) {
  return send(fd, bytes, count, MSG_NOSIGNAL);
}

}  // namespace host
