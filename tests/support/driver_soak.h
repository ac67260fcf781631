// The soak: all four ports open at 115200 bit/s on the two shared IRQs, each with a scripted peer
// that sends without pause while the driver sends back, for as long as the caller asks, in
// virtual time. Shared by the soak test and the soak benchmark, so it depends on neither.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/clock.h"

namespace support {

struct SoakOptions {
  pc::Nanos duration = pc::Seconds(600);
  std::uint64_t random_start = 1;
  // RTS flow control on the driver's side and honoured by the peers. Off: nothing throttles.
  bool flow_control = true;
  // The main line's pace: its pause between bursts, and how much it reads of a port per burst.
  int pause_min_ms = 1;
  int pause_max_ms = 10;
  int long_pause_percent = 10;  // chance of a long pause instead
  int long_pause_max_ms = 250;
  int read_max = 4096;
};

struct SoakPortResult {
  // Peer to driver.
  std::uint64_t peer_sent = 0;      // frames the peer finished
  std::uint64_t read = 0;           // bytes the main line took with ReadChar
  std::uint64_t lost_reported = 0;  // ErrorProc calls with LineStatus 02h from a full ring
  std::uint64_t other_errors = 0;   // any other ErrorProc call (line errors, timeouts)
  std::uint64_t read_mismatches = 0;
  std::uint64_t throttled_bursts = 0;  // bursts that found the peer held off
  // Driver to peer.
  std::uint64_t queued = 0;         // bytes SendChar accepted
  std::uint64_t send_failures = 0;  // SendChar calls that timed out
  std::uint64_t peer_received = 0;
  std::uint64_t peer_mismatches = 0;
};

struct SoakResult {
  std::array<SoakPortResult, 4> ports;
  std::uint64_t interrupts = 0;  // entries into the slot handlers
  pc::Nanos virtual_time = 0;
  std::uint64_t bytes_moved() const {
    std::uint64_t n = 0;
    for (const auto& p : ports) n += p.read + p.peer_received;
    return n;
  }
};

// Runs the soak as `options` say, in virtual time on a machine of its own.
SoakResult RunSoak(const SoakOptions& options);

}  // namespace support
