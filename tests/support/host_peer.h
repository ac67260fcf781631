// Test helpers for the host side: a descriptor at the far end of a host link (a pty slave, a
// socket), read with a generous deadline; and a real-time machine run until something is so.
//
// Real-time tests wait on real I/O, but never assert how long anything took: the deadlines
// only stop a broken test from hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"

namespace support {

inline constexpr int kGenerousMs = 5000;

// Runs `machine` (real time, with its host waiter) until `done` holds or `limit_ms` of wall
// time have passed. Returns whether `done` held.
bool RunUntil(pc::Machine& machine, const std::function<bool()>& done, int limit_ms = kGenerousMs);
// Runs `machine` for `ms` of its own time.
void RunFor(pc::Machine& machine, int ms);

// A descriptor owned by a test: the peer side of a line.
class Peer {
 public:
  Peer() = default;
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer();
  Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Peer& operator=(Peer&& other) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close();
  // Closes a socket with a reset (no lingering: the far end gets RST, not FIN), as a client
  // that crashes or is killed does; any other descriptor is just closed.
  void Reset();

  void Write(std::string_view bytes);
  // Reads until `count` bytes have come or `limit_ms` passed; what came.
  std::string Read(std::size_t count, int limit_ms = kGenerousMs);
  // Reads until `pattern` has come (what came up to and including it), or the time is over.
  std::string ReadUntil(std::string_view pattern, int limit_ms = kGenerousMs);
  // Whatever is there now, without waiting.
  std::string Drain();

 private:
  int fd_ = -1;
};

// Opens a pty slave (or any path) raw, as a terminal program would.
Peer OpenRaw(const std::string& path);
// Connects to 127.0.0.1:`port`.
Peer ConnectTcp(std::uint16_t port);
// A socket listening on 127.0.0.1 at a free port, which goes to `port`; -1 if there is none.
// Non-blocking on request, for a test that accepts while it runs the machine.
int ListenOnLoopback(std::uint16_t& port, bool non_blocking = false);

}  // namespace support
