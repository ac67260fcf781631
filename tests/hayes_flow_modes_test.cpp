// The flow controls &K5 and &K6 in a call, in virtual time, against &K4 and &K3: which of the
// computer's XOFF and its RTS hold the modem's output to it, and whether its XON and XOFF go on
// to the remote as the call's data (&K5, transparent XON/XOFF) or are taken as flow control.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hayes_session.h"

namespace {

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;
using pc::Milliseconds;
using pc::Seconds;

// DC1 and DC3, the computer's XON and XOFF.
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
const std::string kFromRemote = "hello from the remote";
const std::string kConnect = Word("CONNECT 57600");

struct FlowModeCase {
  const char* name;
  const char* setup;     // after ATE0, before the dial
  bool obeys_xoff;       // an XOFF from the computer holds the modem's output until XON
  bool passes_xon_xoff;  // the computer's XON and XOFF reach the remote
  bool obeys_rts;        // the computer's RTS low (its CTS to the modem) holds the output
  friend void PrintTo(const FlowModeCase& c, std::ostream* os) { *os << c.name; }
};

class HayesFlowModes : public ::testing::TestWithParam<FlowModeCase> {};

// Once the call is up, the computer holds the modem off for a second (with XOFF and XON, or
// with RTS), while the remote sends: what the computer has got half-way through tells whether
// the hold held.
std::string HeldFor(const FlowModeCase& c, bool with_rts, Session& r, std::string* at_half) {
  r.m.Type(Milliseconds(10), std::string("ATE0") + c.setup + "\rATD1\r");
  r.m.exchange.OnConnected([&r, with_rts, at_half] {
    const pc::Nanos t = r.m.rig.machine.clock().Now();
    if (with_rts) {
      // After CONNECT has reached the computer, which is a few milliseconds on the line.
      r.m.computer.At(t + Milliseconds(10), [&r] { r.m.computer.set_cts(false); });
      r.m.computer.At(t + Seconds(1), [&r] { r.m.computer.set_cts(true); });
    } else {
      r.m.computer.SendAt(t + Milliseconds(10), std::string(1, kXoff));
      r.m.computer.SendAt(t + Seconds(1), std::string(1, kXon));
    }
    r.m.exchange.RemoteSendAt(t + Milliseconds(50), kFromRemote);
    r.m.computer.At(t + Milliseconds(900), [&r, at_half] { *at_half = r.replies(); });
  });
  r.Until(Seconds(4));
  return r.replies();
}

TEST_P(HayesFlowModes, HoldsAndPassesOnAsItsFlowControlSays) {
  const FlowModeCase& c = GetParam();
  const std::string xoff_and_xon{kXoff, kXon};
  const std::string connected = kOk + kConnect;
  const std::string all = connected + kFromRemote + Word("NO CARRIER");
  for (const bool with_rts : {false, true}) {
    Session r;
    std::string at_half;
    const bool holds = with_rts ? c.obeys_rts : c.obeys_xoff;
    // XOFF and XON reach the remote where they are no flow control, or transparent flow control.
    const bool passed = !with_rts && (c.passes_xon_xoff || !c.obeys_xoff);
    EXPECT_EQ(HeldFor(c, with_rts, r, &at_half), all) << with_rts;
    EXPECT_EQ(at_half, holds ? connected : connected + kFromRemote) << with_rts;
    EXPECT_EQ(r.m.exchange.from_program(), passed ? xoff_and_xon : std::string()) << with_rts;
    EXPECT_FALSE(r.Shown("lost"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HayesFlowModes,
    ::testing::Values(FlowModeCase{"RtsCts", "&K3", false, false, true},
                      FlowModeCase{"XonXoff", "&K4", true, false, false},
                      FlowModeCase{"TransparentXonXoff", "&K5", true, true, false},
                      FlowModeCase{"Both", "&K6", true, false, true},
                      FlowModeCase{"CompressionLeavesRtsCts", "&K1", false, false, true},
                      FlowModeCase{"CompressionLeavesXonXoff", "&K4&K2", true, false, false}),
    [](const ::testing::TestParamInfo<FlowModeCase>& p) { return p.param.name; });

}  // namespace
