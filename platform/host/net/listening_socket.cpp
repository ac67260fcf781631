#include "platform/host/net/listening_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/posix/errno_text.h"

namespace host {

ListeningSocket ListenTcp(const std::string& host, std::uint16_t port, int backlog,
                          std::string& why, const std::function<void(int fd)>& before_listen) {
  ListeningSocket listening;
  const std::vector<SocketAddress> addresses =
      ResolveTcp(host.empty() ? kDefaultListenAddress : host, port, true, why);
  for (const SocketAddress& a : addresses) {
    sys::UniqueFd fd(socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      why = sys::ErrnoText();
      continue;
    }
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (before_listen) before_listen(fd.get());
    if (bind(fd.get(), a.get(), a.length) != 0 || listen(fd.get(), backlog) != 0) {
      why = sys::ErrnoText();
      continue;
    }
    listening.bound.length = sizeof listening.bound.storage;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&listening.bound.storage),
                &listening.bound.length);
    listening.port = PortOf(listening.bound);
    listening.fd = std::move(fd);
    return listening;
  }
  return listening;
}

bool AcceptErrorOfTheConnection(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

std::uint16_t PortOf(const SocketAddress& address) {
  if (address.storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
  if (address.storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
  }
  return 0;
}

}  // namespace host
