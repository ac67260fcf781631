/*
 * Connects out to a TCP peer and keeps the line alive by connecting again whenever it is lost.
 * Open() makes the first connection and may block; Started() hands that socket to Up(). After a
 * loss, control goes round LineGone(), the retry timer, TryConnect() and then either ConnectDone()
 * or Retry(), which arms the timer again. fd_ is the one socket in play, connected or still
 * connecting, and is -1 between attempts.
 */
#include "platform/host/tcp_client_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pc/machine.h"

namespace host {

namespace {

// Starts a non-blocking connection; the socket, or -1 with errno set.
int StartConnect(const SocketAddress& address, bool& in_progress) {
  const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  in_progress = false;
  if (connect(fd, address.get(), address.length) == 0) return fd;
  if (errno == EINPROGRESS) {
    in_progress = true;
    return fd;
  }
  // close() may change errno, and Open() turns it into the text the user sees.
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// Reading SO_ERROR also clears it, so an attempt's outcome can be asked for only once. Zero means
// the connection was made.
int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

LinkResult TcpClientLink::Open(int com, const std::string& host, std::uint16_t port) {
  const std::string name = "tcp:" + host + ":" + std::to_string(port);
  std::string why;
  const std::vector<SocketAddress> addresses = ResolveTcp(host, port, false, why);
  if (addresses.empty()) return LinkResult::Failed(name + ": " + why);
  // Addresses are tried in order, each with its own time limit: two that never answer hold this up
  // for 20 seconds. If all fail, the last reason is reported.
  for (const SocketAddress& address : addresses) {
    bool in_progress = false;
    const int fd = StartConnect(address, in_progress);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    if (in_progress) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do {
        r = poll(&p, 1, kConnectTimeoutMs);
      } while (r < 0 && errno == EINTR);
      // A refused connection makes the socket ready too, so readiness alone does not prove
      // success.
      const int error = r == 0 ? ETIMEDOUT : PendingError(fd);
      if (error != 0) {
        why = std::strerror(error);
        close(fd);
        continue;
      }
    }
    SetNoDelay(fd);
    // Keeps the address that answered; later attempts use it without another lookup.
    return LinkResult{std::unique_ptr<Link>(new TcpClientLink(com, fd, address, "connected to " + ShowAddress(address))), {}};
  }
  return LinkResult::Failed(name + ": " + why);
}

TcpClientLink::TcpClientLink(int com, int fd, const SocketAddress& address, std::string description)
    : Link(com, std::move(description)), fd_(fd), address_(address) {}

TcpClientLink::~TcpClientLink() {
  Detach();
  if (fd_ >= 0) close(fd_);
}

void TcpClientLink::Started() {
  retry_timer_ = std::make_unique<pc::Timer>(machine().clock(), [this] { TryConnect(); });
  Up(fd_, true, kConnectedLines);
}

void TcpClientLink::Stopping() {
  // Poller ids start at 1, so 0 can stand for no attempt in progress.
  if (connecting_ != 0) poller().Remove(connecting_);
  connecting_ = 0;
  retry_timer_.reset();
}

void TcpClientLink::LineGone() {
  Down();
  close(fd_);
  fd_ = -1;
  // A connection had been up, so the delays start afresh here; Retry() leaves the back-off alone,
  // so they grow over failures in a row.
  backoff_.Reset();
  retry_timer_->ArmAfter(backoff_.Next());
}

void TcpClientLink::Retry() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  retry_timer_->ArmAfter(backoff_.Next());
}

void TcpClientLink::TryConnect() {
  bool in_progress = false;
  fd_ = StartConnect(address_, in_progress);
  if (fd_ < 0) {
    Retry();
    return;
  }
  if (!in_progress) {
    ConnectDone();
    return;
  }
  // Watched for reading too: a peer may take the connection, say something and reset it before
  // the link looks. The attempt then reports the reset as its error, but what the peer said
  // is there to read, which no failed attempt ever has.
  connecting_ = poller().Add(fd_, POLLOUT | POLLIN, [this](short revents) {
    // The attempt's watch goes before Retry() closes the descriptor or ConnectDone() passes it to
    // Up().
    poller().Remove(connecting_);
    connecting_ = 0;
    if (PendingError(fd_) != 0 && (revents & POLLIN) == 0) {
      Retry();
    } else {
      ConnectDone();
    }
  });
}

void TcpClientLink::ConnectDone() {
  SetNoDelay(fd_);
  Up(fd_, true, kConnectedLines);
}

}  // namespace host
