// The soak: four ports at 115200 bit/s on two shared IRQs, both directions busy without pause,
// for ten virtual minutes. With RTS flow control every byte arrives once, in order, on its own
// port; without it, and with a main line too slow for the peers, exactly the reported bytes are
// missing and reception goes on.
#include "support/driver_soak.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using support::RunSoak;
using support::SoakOptions;

// MR_SOAK_SECONDS shortens (or lengthens) the soak for a quick local run.
pc::Nanos SoakDuration(pc::Nanos otherwise) {
  const char* s = std::getenv("MR_SOAK_SECONDS");
  return s != nullptr ? pc::Seconds(std::atoll(s)) : otherwise;
}

TEST(DriverSoak, TenVirtualMinutesWithFlowControlLoseNothing) {
  SoakOptions o;
  o.duration = SoakDuration(pc::Seconds(600));
  o.random_start = 20240611;
  const auto r = RunSoak(o);
  const double seconds = static_cast<double>(o.duration) / 1e9;
  for (std::size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("port " + std::to_string(n + 1));
    const auto& p = r.ports[n];
    EXPECT_GT(p.peer_sent, static_cast<std::uint64_t>(seconds * 11520 * 0.5));
    EXPECT_EQ(p.read, p.peer_sent);
    EXPECT_EQ(p.read_mismatches, 0u);
    EXPECT_EQ(p.lost_reported, 0u);
    EXPECT_EQ(p.other_errors, 0u);
    EXPECT_GT(p.throttled_bursts, 0u) << "the peer was never held off: flow control untested";
    EXPECT_GT(p.queued, static_cast<std::uint64_t>(seconds * 11520 * 0.5));
    EXPECT_EQ(p.send_failures, 0u);
    EXPECT_EQ(p.peer_received, p.queued);
    EXPECT_EQ(p.peer_mismatches, 0u);
  }
  RecordProperty("interrupts", std::to_string(r.interrupts));
  RecordProperty("bytes", std::to_string(r.bytes_moved()));
}

TEST(DriverSoak, WithoutFlowControlOnlyTheReportedBytesAreLost) {
  SoakOptions o;
  o.duration = SoakDuration(pc::Seconds(60));
  o.random_start = 77;
  o.flow_control = false;
  o.pause_min_ms = 50;
  o.pause_max_ms = 100;
  o.long_pause_percent = 0;
  o.read_max = 400;  // at most 8000 bytes a second against the line's 11520
  const auto r = RunSoak(o);
  for (std::size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("port " + std::to_string(n + 1));
    const auto& p = r.ports[n];
    EXPECT_GT(p.lost_reported, p.peer_sent / 10) << "the main line was not too slow";
    EXPECT_EQ(p.read + p.lost_reported, p.peer_sent);
    EXPECT_EQ(p.read_mismatches, 0u);
    EXPECT_EQ(p.other_errors, 0u);
    EXPECT_EQ(p.throttled_bursts, 0u);
    EXPECT_EQ(p.send_failures, 0u);
    EXPECT_EQ(p.peer_received, p.queued);
    EXPECT_EQ(p.peer_mismatches, 0u);
  }
}

}  // namespace
