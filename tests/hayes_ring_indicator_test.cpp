// The computer's RI (COM1's OUT1) in virtual time: on with each RING, ahead of its bytes, for a
// second, or until the modem answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hayes_session.h"

namespace {

using pc::Milliseconds;
using pc::Nanos;
using pc::Seconds;

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;

struct Pulse {
  Nanos rose = 0;
  Nanos fell = 0;
  std::string after;  // what the computer had received after the echo when RI rose
};

// Notes each pulse of the computer's RI.
std::vector<Pulse>& WatchRi(Session& r, std::vector<Pulse>& pulses) {
  r.m.computer.on_outputs([&r, &pulses](const support::ScriptedPeer::OutputsChange& c) {
    if (c.Rose(&pc::ModemOutputs::out1)) pulses.push_back({c.when, 0, r.replies()});
    if (c.Fell(&pc::ModemOutputs::out1) && !pulses.empty()) pulses.back().fell = c.when;
  });
  return pulses;
}

TEST(HayesRingIndicator, OnWithEachRingForASecond) {
  Session r;
  std::vector<Pulse> pulses;
  WatchRi(r, pulses);
  r.m.Type(Milliseconds(10), "ATE0\r");
  r.m.exchange.RingAt(Milliseconds(100));
  r.Until(Milliseconds(14000));
  EXPECT_EQ(r.replies(), kOk + Word("RING") + Word("RING") + Word("RING"));
  ASSERT_EQ(pulses.size(), 3u);
  std::string before = kOk;
  for (const Pulse& p : pulses) {
    // Up ahead of its RING: the computer had the results before it and nothing of this one.
    EXPECT_EQ(p.after, before);
    before += Word("RING");
    // A second on the program's millisecond count, which ticks under it.
    EXPECT_GE(p.fell - p.rose, Milliseconds(999));
    EXPECT_LE(p.fell - p.rose, Milliseconds(1001));
  }
  // At the ring cadence's trailing edges, 6 s apart.
  EXPECT_GT(pulses[1].rose - pulses[0].rose, Milliseconds(5990));
  EXPECT_LT(pulses[1].rose - pulses[0].rose, Milliseconds(6010));
  EXPECT_FALSE(r.m.computer.uart_outputs().out1);
}

TEST(HayesRingIndicator, OffAsTheModemAnswers) {
  struct Case {
    const char* name;
    const char* setup;
    Nanos ata_at;  // 0: none
  };
  for (const Case& c : {Case{"ATA", "ATE0\r", Milliseconds(500)}, Case{"S0=1", "ATE0S0=1\r", 0}}) {
    SCOPED_TRACE(c.name);
    Session r;
    std::vector<Pulse> pulses;
    WatchRi(r, pulses);
    r.m.Type(Milliseconds(10), c.setup);
    r.m.exchange.RingAt(Milliseconds(100));
    if (c.ata_at != 0) r.m.Type(c.ata_at, "ATA\r");
    r.Until(Seconds(3));
    EXPECT_EQ(r.replies(), kOk + Word("RING") + Word("CONNECT 57600") + Word("NO CARRIER"));
    ASSERT_EQ(pulses.size(), 1u);
    const std::vector<Nanos>& hook = r.m.exchange.off_hook_times();
    ASSERT_EQ(hook.size(), 2u);  // the opening's, and the answer's
    // RI falls at the boundary that takes the line off-hook, or just before it.
    EXPECT_LE(pulses[0].fell, hook[1]);
    EXPECT_GE(pulses[0].fell, hook[1] - Milliseconds(1));
    EXPECT_LT(pulses[0].fell - pulses[0].rose, Milliseconds(1000));
  }
}

}  // namespace
