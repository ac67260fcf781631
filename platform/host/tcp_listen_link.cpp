/*
 * Listens on one TCP address and serves one peer at a time as the COM port's line. Readiness of
 * the listener leads to Accept(), which passes the new socket to Up() and stops watching the
 * listener; LineGone() closes the socket and watches again. The listener's event mask is thus the
 * switch between waiting for a peer and having one. It is also cleared after a failed accept,
 * until the retry timer sets it again.
 */
#include "platform/host/tcp_listen_link.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/notice.h"
#include "platform/pc/machine.h"

namespace host {

namespace {

// Loopback: with no address given, only programs on this machine can connect.
constexpr const char* kDefaultAddress = "127.0.0.1";

}  // namespace

LinkResult TcpListenLink::Open(int com, const std::string& address, std::uint16_t port) {
  const std::string host = address.empty() ? kDefaultAddress : address;
  const std::string name = "tcp-listen:" + (address.empty() ? "" : address + ":") + std::to_string(port);
  std::string why;
  const std::vector<SocketAddress> addresses = ResolveTcp(host, port, true, why);
  if (addresses.empty()) return LinkResult::Failed(name + ": " + why);
  // The first address that can be bound and listened on is the only one used; the others are not
  // opened.
  for (const SocketAddress& a : addresses) {
    const int fd = socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int on = 1;
    // Lets a restarted program bind the port while connections of its last run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a.get(), a.length) != 0 || listen(fd, kBacklog) != 0) {
      why = std::strerror(errno);
      close(fd);
      continue;
    }
    SocketAddress bound;
    bound.length = sizeof bound.storage;
    // Port 0 lets the kernel choose a free port, so the real number is read back: a request for 0
    // may come back as, say, 40123, and that is what is stored and shown.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
    std::uint16_t bound_port = port;
    if (bound.storage.ss_family == AF_INET) {
      bound_port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound.storage)->sin_port);
    } else if (bound.storage.ss_family == AF_INET6) {
      bound_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&bound.storage)->sin6_port);
    }
    return LinkResult{std::unique_ptr<Link>(new TcpListenLink(com, fd, bound_port, "listening on " + ShowAddress(bound))), {}};
  }
  return LinkResult::Failed(name + ": " + why);
}

TcpListenLink::TcpListenLink(int com, int listener, std::uint16_t port, std::string description)
    : Link(com, std::move(description)), listener_(listener), port_(port) {}

TcpListenLink::~TcpListenLink() {
  Detach();
  if (connection_ >= 0) close(connection_);
  close(listener_);
}

void TcpListenLink::Started() {
  retry_timer_ = std::make_unique<pc::Timer>(machine().clock(), [this] { poller().SetEvents(listen_watch_, POLLIN); });
  listen_watch_ = poller().Add(listener_, POLLIN, [this](short) { Accept(); });
}

void TcpListenLink::Stopping() {
  if (listen_watch_ != 0) poller().Remove(listen_watch_);
  listen_watch_ = 0;
  retry_timer_.reset();
}

void TcpListenLink::Accept() {
  if (connection_ >= 0) return;
  // A replacement call must keep accept4()'s contract, -1 with errno set on failure, since errno
  // is read straight after it.
  const int fd = accept_call_ ? accept_call_(listener_)
                              : accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    AcceptFailed(errno);
    return;
  }
  // Ends a run of failures, so that a later one is announced again and starts with the shortest
  // delays.
  failing_ = false;
  backoff_.Reset();
  connection_ = fd;
  SetNoDelay(fd);
  // Others wait in the listen queue until this connection ends.
  poller().SetEvents(listen_watch_, 0);
  Up(fd, true, kConnectedLines);
}

// Sorts errors into those that need nothing, because the listener stays watched and the next
// wake-up tries again, and those that would recur at once and so need a pause.
void TcpListenLink::AcceptFailed(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
      return;  // nothing there after all, or try again at the next wake-up
    // Errors of the connection being taken, which Linux reports through accept(): that one is
    // gone, and the listener stays readable for the next.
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
      return;
    default:
      break;
  }
  // Out of descriptors or memory: the connection stays queued and the listener readable.
  if (!failing_) {
    // One notice for a run of failures, not one for each retry.
    Notice("COM" + std::to_string(com()) + ": " + description() +
           ": cannot accept a connection: " + std::strerror(error) + "; trying again");
  }
  failing_ = true;
  // A queued connection keeps the listener readable, so with POLLIN still set every wait would end
  // at once and the program would spin until descriptors or memory came free.
  poller().SetEvents(listen_watch_, 0);
  retry_timer_->ArmAfter(backoff_.Next());
}

void TcpListenLink::LineGone() {
  Down();
  close(connection_);
  connection_ = -1;
  // If a peer queued up meanwhile, the listener is already readable and the next wait accepts it.
  poller().SetEvents(listen_watch_, POLLIN);
}

}  // namespace host
