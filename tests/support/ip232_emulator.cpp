#include "support/ip232_emulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/wall_deadline.h"

namespace support {

namespace {

constexpr char kEscape = '\xFF';

}  // namespace

Ip232Emulator::Ip232Emulator(std::uint16_t port) : peer_(ConnectTcp(port)) {
  // As the emulators have it: a DTR message right behind a write must not wait for an ACK.
  const int on = 1;
  if (peer_.open()) setsockopt(peer_.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Ip232Emulator::Send(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == kEscape) out += kEscape;
    out += c;
  }
  peer_.Write(out);
}

void Ip232Emulator::SetDtr(bool on) { peer_.Write(std::string{kEscape, on ? '\x01' : '\x00'}); }

void Ip232Emulator::Decode(std::string_view bytes) {
  for (const char c : bytes) {
    if (!escaped_ && c == kEscape) {
      escaped_ = true;
      continue;
    }
    if (!escaped_ || c == kEscape) {
      escaped_ = false;
      seen_ += c;
      continue;
    }
    escaped_ = false;
    ++messages_;
    const auto bits = static_cast<unsigned char>(c);
    const bool dcd = (bits & 1u) != 0;
    const bool ri = (bits & 2u) != 0;
    if (dcd != dcd_) seen_ += dcd ? "<DCD on>" : "<DCD off>";
    if (ri != ri_) seen_ += ri ? "<RI on>" : "<RI off>";
    dcd_ = dcd;
    ri_ = ri;
  }
}

void Ip232Emulator::Take() {
  char buffer[512];
  for (;;) {
    pollfd p{peer_.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    const ssize_t n = read(peer_.fd(), buffer, sizeof buffer);
    if (n <= 0) return;
    Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

std::string Ip232Emulator::ReadUntil(std::string_view pattern, int limit_ms) {
  const auto end = DeadlineAfter(limit_ms);
  std::size_t found = std::string::npos;
  while ((found = seen_.find(pattern, read_from_)) == std::string::npos) {
    pollfd p{peer_.fd(), POLLIN, 0};
    if (poll(&p, 1, RemainingMs(end)) <= 0) break;
    char buffer[512];
    const ssize_t n = read(peer_.fd(), buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  const std::size_t stop = found == std::string::npos ? seen_.size() : found + pattern.size();
  std::string got = seen_.substr(read_from_, stop - read_from_);
  read_from_ = stop;
  return got;
}

}  // namespace support
