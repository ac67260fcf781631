/*
 * Lets a test hold the far end of a host link while a simulated machine runs beside it. Two
 * functions advance the machine, until a condition holds or for a fixed span; the others open,
 * connect or listen on descriptors and move bytes through a Peer, which closes the descriptor it
 * owns. The reads with a limit fix one end time on entry and give each poll only what remains, so
 * a trickle of bytes cannot stretch the wait. On timeout or end of file they return what has come
 * so far.
 */
#include "support/host_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "support/wall_deadline.h"

namespace support {

bool RunUntil(pc::Machine& machine, const std::function<bool()>& done, int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0.
  while (!done()) {
    if (WallClock::now() >= end) return false;
    machine.WaitUntil(machine.clock().Now() + pc::Milliseconds(1));
  }
  return true;
}

void RunFor(pc::Machine& machine, int ms) {
  machine.WaitUntil(machine.clock().Now() + pc::Milliseconds(ms));
}

Peer::~Peer() { Close(); }

Peer& Peer::operator=(Peer&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Peer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void Peer::Reset() {
  if (fd_ < 0) return;
  // Linger on with a time of zero makes close() drop unsent data and send RST.
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

void Peer::Write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

std::string Peer::Read(std::size_t count, int limit_ms) {
  std::string out;
  const auto end = DeadlineAfter(limit_ms);
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(end)) <= 0) break;
    char buffer[512];
    // Asks for no more than is missing, so later bytes stay queued for the next call: for a count
    // of 600, at most 512 and then the remaining 88.
    const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Peer::ReadUntil(std::string_view pattern, int limit_ms) {
  std::string out;
  const auto end = DeadlineAfter(limit_ms);
  while (out.find(pattern) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(end)) <= 0) break;
    char c;
    // One byte at a time, so that nothing after the pattern is consumed.
    const ssize_t n = read(fd_, &c, 1);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    out += c;
  }
  return out;
}

std::string Peer::Drain() {
  std::string out;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A hang-up can wake poll with no data to read, hence the test for POLLIN.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    char buffer[512];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Peer OpenRaw(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling one; O_NONBLOCK is why the
  // reads and Write() handle EAGAIN.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Peer();
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return Peer(fd);
}

Peer ConnectTcp(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return Peer();
  }
  return Peer(fd);
}

int ListenOnLoopback(std::uint16_t& port, bool non_blocking) {
  const int fd =
      socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port in the address is still 0, which makes bind pick a free one; getsockname then reads
  // back which. The caller's variable is written only on success.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace support
