// The modem program online in virtual time: the call's bytes both ways, the escape and its guard
// times, the ways a call ends, flow control from end to end, and the computer's DTR and DCD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hayes_session.h"

namespace {

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;
using pc::Microseconds;
using pc::Milliseconds;
using pc::Nanos;
using pc::Seconds;

const std::string kConnect = Word("CONNECT 57600");
const std::string kNoCarrier = Word("NO CARRIER");
// A call to the key's end, with and without an escape in it.
const std::string kCallEscaped = kOk + kConnect + kOk + kNoCarrier;
const std::string kCallUnescaped = kOk + kConnect + kNoCarrier;
constexpr Nanos kFrame57600 = 173611;

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Dials at 10 ms with the echo off; `setup` (after AT) runs on the same line.
void Dial(Session& r, const std::string& setup = "") {
  r.m.Type(Milliseconds(10), "ATE0" + setup + "\rATD1\r");
}

TEST(HayesOnline, BytesPassBothWaysUnchanged) {
  Session r;
  Dial(r);
  const std::string data = AllBytes() + AllBytes();
  r.m.exchange.OnConnected([&] {
    r.m.exchange.RemoteSendAt(r.m.rig.machine.clock().Now() + Milliseconds(5), data);
    r.m.computer.SendAt(r.m.rig.machine.clock().Now() + Milliseconds(50), data);
  });
  r.Until(Seconds(2));
  EXPECT_EQ(r.replies(), kOk + kConnect + data + kNoCarrier);
  EXPECT_EQ(r.m.exchange.from_program(), data);
  EXPECT_TRUE(r.Shown("512 bytes sent, 512 received"));
}

// The LF that may follow a command line's CR belongs to it only while the command runs: a
// dialler that sends none, and starts the call's data with an LF, has it all reach the remote.
TEST(HayesOnline, LineFeedFirstOnTheCallIsData) {
  Session r;
  Dial(r);
  r.m.exchange.OnConnected(
      [&] { r.m.computer.SendAt(r.m.rig.machine.clock().Now() + Milliseconds(50), "\nab\n"); });
  r.Until(Seconds(2));
  EXPECT_EQ(r.m.exchange.from_program(), "\nab\n");
}

TEST(HayesOnline, EscapeKeepsTheCallAndAtoGoesBack) {
  Session r;
  Dial(r);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.computer.SendAt(t + Milliseconds(100), "abc");
    r.m.computer.SendAt(t + Milliseconds(1200), "+++");
    r.m.computer.SendAt(t + Milliseconds(3000), "ATI4\r\n");
    r.m.computer.SendAt(t + Milliseconds(3100), "ATO\r\n");
    r.m.computer.SendAt(t + Milliseconds(3300), "def");
    r.m.exchange.RemoteSendAt(t + Milliseconds(3400), "xyz");
  });
  r.Until(Seconds(5));
  EXPECT_EQ(r.replies(), kOk + kConnect + kOk +
                             Word("CALL TO 192.0.2.7:23 (raw), 0:03, 6 BYTES SENT, 0 RECEIVED") +
                             kOk + kConnect + "xyz" + kNoCarrier);
  // The escape characters are data; the LF of ATO's line is not.
  EXPECT_EQ(r.m.exchange.from_program(), "abc+++def");
  EXPECT_TRUE(r.Shown("Escape: command mode, the call held"));
}

TEST(HayesOnline, HangUpWithAth) {
  Session r;
  Dial(r);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.computer.SendAt(t + Milliseconds(1100), "+++");
    r.m.computer.SendAt(t + Milliseconds(2500), "ATH0\r");
    r.m.computer.SendAt(t + Milliseconds(2700), "ATO\r");
  });
  r.Until(Seconds(4));
  EXPECT_EQ(r.replies(), kOk + kConnect + kOk + kOk + Word("ERROR"));
  EXPECT_EQ(r.m.exchange.state(), support::ScriptedExchange::State::OnHook);
  ASSERT_EQ(r.m.exchange.on_hook_times().size(), 2u);
  EXPECT_LT(r.m.exchange.on_hook_times()[1], Seconds(3));
  EXPECT_TRUE(r.Shown("ended by the computer"));
}

TEST(HayesOnline, PlusesWithoutTheGuardAreData) {
  for (const char* pluses : {"a+++", "+++b", "++++", "+a++"}) {
    Session r;
    Dial(r);
    r.m.exchange.OnConnected(
        [&] { r.m.computer.SendAt(r.m.rig.machine.clock().Now() + Milliseconds(1500), pluses); });
    r.Until(Seconds(5));
    EXPECT_EQ(r.replies(), kCallUnescaped) << pluses;
    EXPECT_EQ(r.m.exchange.from_program(), pluses);
  }
}

// Which millisecond of the program's count a byte whose stop bit ends at `t` is read in: the
// main line takes it within microseconds, and the sweeps keep every byte 50 us from an edge.
std::int64_t MsOf(Nanos t) { return t / Milliseconds(1); }

TEST(HayesOnline, GuardBeforeTheEscapeSweep) {
  // A byte, then "+++" about one guard time (S12 = 50, 1000 ms) later, in steps of 100 us.
  for (int step = -15; step <= 15; ++step) {
    Session r;
    Dial(r);
    Nanos x_end = 0;
    Nanos plus_end = 0;
    r.m.exchange.OnConnected([&] {
      // The x's stop bit ends 0.3 ms into a millisecond.
      const Nanos base = (r.m.rig.machine.clock().Now() / Milliseconds(1) + 200) * Milliseconds(1);
      x_end = base + Microseconds(300);
      plus_end = x_end + Milliseconds(1000) + Microseconds(100) * step - Microseconds(50);
      r.m.computer.SendAt(x_end - kFrame57600, "x");
      r.m.computer.SendAt(plus_end - kFrame57600, "+++");
    });
    r.Until(Seconds(6));
    const bool kept = MsOf(plus_end) - MsOf(x_end) >= 1000;
    EXPECT_EQ(r.replies(), kept ? kCallEscaped : kCallUnescaped) << "step " << step;
    EXPECT_EQ(r.m.exchange.from_program(), "x+++");
  }
}

TEST(HayesOnline, GuardAfterTheEscapeSweep) {
  // "+++" after a long silence, then a byte about one guard time after the last +.
  for (int step = -15; step <= 15; ++step) {
    Session r;
    Dial(r);
    Nanos plus_end = 0;
    Nanos y_end = 0;
    r.m.exchange.OnConnected([&] {
      const Nanos base = (r.m.rig.machine.clock().Now() / Milliseconds(1) + 1500) * Milliseconds(1);
      plus_end = base + Microseconds(300);
      y_end = plus_end + Milliseconds(1000) + Microseconds(100) * step - Microseconds(50);
      r.m.computer.SendAt(plus_end - 3 * kFrame57600, "+++");
      r.m.computer.SendAt(y_end - kFrame57600, "y");
    });
    r.Until(Seconds(6));
    const bool kept = MsOf(y_end) - MsOf(plus_end) >= 1000;
    // Kept, the escape is complete before the y comes, and the y begins a command line
    // that never ends; otherwise the y is data.
    EXPECT_EQ(r.replies(), kept ? kCallEscaped : kCallUnescaped) << "step " << step;
    EXPECT_EQ(r.m.exchange.from_program(), kept ? "+++" : "+++y") << "step " << step;
  }
}

TEST(HayesOnline, GuardTimeFollowsS12AndS2) {
  Session r;
  Dial(r, "S12=10S2=33");
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.computer.SendAt(t + Milliseconds(100), "x");
    r.m.computer.SendAt(t + Milliseconds(350), "+++");  // not the escape character now
    r.m.computer.SendAt(t + Milliseconds(700), "!!!");
  });
  r.Until(Seconds(3));
  EXPECT_EQ(r.replies(), kOk + kConnect + kOk + kNoCarrier);
  EXPECT_EQ(r.m.exchange.from_program(), "x+++!!!");
}

TEST(HayesOnline, RemoteHangUpDeliversEverythingFirst) {
  Session r;
  Dial(r);
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.exchange.RemoteHangUpAt(t + Milliseconds(20));
  });
  r.Until(Seconds(5));
  EXPECT_EQ(r.replies(), kOk + kConnect + data + kNoCarrier);
  EXPECT_EQ(r.m.exchange.state(), support::ScriptedExchange::State::OnHook);
  EXPECT_TRUE(r.Shown("ended by the remote"));
  EXPECT_TRUE(r.Shown("0 bytes sent, 5000 received"));
  // The computer is slower than the line: the line was held off meanwhile.
  EXPECT_TRUE(r.m.exchange.rts_dropped());
}

TEST(HayesOnline, CarrierLossWaitsForS10) {
  Session r;
  Dial(r, "S10=30");
  Nanos dropped = 0;
  r.m.exchange.OnConnected([&] {
    dropped = r.m.rig.machine.clock().Now() + Milliseconds(100);
    r.m.exchange.RemoteHangUpAt(dropped);
  });
  r.Until(Seconds(6));
  EXPECT_EQ(r.replies(), kOk + kConnect + kNoCarrier);
  const Nanos on_hook = r.m.exchange.on_hook_times().back();
  EXPECT_GE(on_hook - dropped, Milliseconds(3000) - Milliseconds(1));
  EXPECT_LE(on_hook - dropped, Milliseconds(3000) + Milliseconds(1));
}

TEST(HayesOnline, ComputerThatStopsReadingLosesNothing) {
  Session r;
  Dial(r);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i * 7 % 256);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    // The computer drops its RTS (the modem's CTS) and raises it two seconds later.
    r.m.computer.set_cts(false);
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.computer.At(t + Seconds(2), [&] { r.m.computer.set_cts(true); });
  });
  r.Until(Seconds(8));
  EXPECT_EQ(r.replies(), kOk + kConnect + data + kNoCarrier);
  EXPECT_TRUE(r.m.exchange.rts_dropped());
}

TEST(HayesOnline, NetworkThatStopsTakingLosesNothing) {
  Session r;
  Dial(r);
  r.m.computer.honour_rts(true);
  bool computer_held_off = false;
  r.m.computer.on_outputs([&](const support::ScriptedPeer::OutputsChange& c) {
    if (c.Fell(&pc::ModemOutputs::rts)) computer_held_off = true;
  });
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i * 13 % 256);
  // Without a '+' the escape cannot come into it.
  for (char& c : data) {
    if (c == '+') c = '-';
  }
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    // The exchange drops CTS (its socket takes nothing) for three seconds.
    r.m.rig.peer(2).set_cts(false);
    r.m.computer.SendAt(t + Milliseconds(10), data);
    r.m.rig.peer(2).At(t + Seconds(3), [&] { r.m.rig.peer(2).set_cts(true); });
  });
  r.Until(Seconds(10));
  EXPECT_EQ(r.m.exchange.from_program(), data);
  EXPECT_TRUE(computer_held_off);
}

TEST(HayesOnline, InactivityHangsUpAfterS30) {
  Session r;
  Dial(r, "S30=1");
  Nanos last_byte = 0;
  r.m.exchange.OnConnected([&] {
    last_byte = r.m.rig.machine.clock().Now() + Seconds(4);
    r.m.exchange.RemoteSendAt(last_byte, "z");
  });
  r.Until(Seconds(20));
  EXPECT_EQ(r.replies(), kOk + kConnect + "z" + kNoCarrier);
  const Nanos on_hook = r.m.exchange.on_hook_times().back();
  EXPECT_GE(on_hook - last_byte, Seconds(10) - Milliseconds(2));
  EXPECT_LE(on_hook - last_byte, Seconds(10) + Milliseconds(2));
  EXPECT_TRUE(r.Shown("ended for inactivity"));
}

// The computer's DTR (the modem's DSR) falls for 200 ms during a call, per &D; then the
// computer types a line, which shows which mode the modem is in and what its settings are.
struct DtrCase {
  const char* setting;
  std::string replies;  // after CONNECT
  bool call_kept;
};

TEST(HayesOnline, DtrDropPerAmpersandD) {
  const DtrCase cases[] = {
      // Ignored: the line is data and goes to the remote.
      {"&D0", kNoCarrier, true},
      // Command mode with the call held: OK, then the line's answer.
      {"&D1", kOk + "\r\n040\r\n" + kOk + kNoCarrier, true},
      // Hung up, the settings kept.
      {"&D2", kNoCarrier + "\r\n040\r\n" + kOk, false},
      // Hung up and reset: the factory settings (there is no profile), the echo on again.
      {"&D3", kNoCarrier + "ATS7?\r\r\n050\r\n" + kOk, false},
  };
  for (const DtrCase& c : cases) {
    Session r;
    r.m.computer.set_dsr(true);
    Dial(r, std::string("S7=40") + c.setting);
    bool kept = false;
    r.m.exchange.OnConnected([&] {
      const Nanos t = r.m.rig.machine.clock().Now();
      r.m.computer.At(t + Milliseconds(500), [&] { r.m.computer.set_dsr(false); });
      r.m.computer.At(t + Milliseconds(700), [&] { r.m.computer.set_dsr(true); });
      r.m.computer.SendAt(t + Milliseconds(1000), "ATS7?\r");
      r.m.computer.At(t + Milliseconds(1900), [&] {
        kept = r.m.exchange.state() == support::ScriptedExchange::State::Connected;
      });
    });
    r.Until(Seconds(3));
    EXPECT_EQ(r.replies(), kOk + kConnect + c.replies) << c.setting;
    EXPECT_EQ(kept, c.call_kept) << c.setting;
    if (std::string(c.setting) == "&D0") {
      EXPECT_EQ(r.m.exchange.from_program(), "ATS7?\r");
    }
  }
}

// The computer hangs up the way a port's close does it, DTR and RTS down together, while the
// remote goes on sending, with its last words just before. They reach the remote; what was on
// its way to the computer is dropped (but the byte the UART holds), and the NO CARRIER that no
// one is there to read is not sent. The next program on the line (DTR and RTS up again) finds
// the modem in command mode, and hears only the answer to its own command.
TEST(HayesOnline, AComputerThatHangsUpIsHeardAndLeavesNothingForTheNextOne) {
  for (const char* flow : {"&K3", "&K0"}) {
    SCOPED_TRACE(flow);
    Session r;
    r.m.computer.set_dsr(true);
    r.m.computer.set_cts(true);
    // The dial on a line of its own: the port is opened again for the &K.
    r.m.Type(Milliseconds(10), std::string("ATE0") + flow + "\r");
    r.m.Type(Milliseconds(100), "ATD1\r");
    Nanos hung_up = 0;
    r.m.exchange.OnConnected([&] {
      const Nanos t = r.m.rig.machine.clock().Now();
      r.m.exchange.RemoteSendAt(t + Milliseconds(5), std::string(3000, 'r'));
      r.m.computer.SendAt(t + Milliseconds(100), "bye");
      hung_up = t + Milliseconds(100) + 3 * kFrame57600;
      r.m.computer.At(hung_up, [&] {
        r.m.computer.set_dsr(false);
        r.m.computer.set_cts(false);
      });
      r.m.computer.At(hung_up + Milliseconds(200), [&] {
        r.m.computer.set_dsr(true);
        r.m.computer.set_cts(true);
      });
      r.m.computer.SendAt(hung_up + Milliseconds(300), "AT\r");
    });
    r.Until(Seconds(2));
    EXPECT_EQ(r.m.exchange.from_program(), "bye");
    ASSERT_EQ(r.m.exchange.on_hook_times().size(), 2u);
    EXPECT_LT(r.m.exchange.on_hook_times()[1], hung_up + Milliseconds(10));
    const Nanos back = hung_up + Milliseconds(200);
    std::string gone;  // while the computer was not there
    std::string next;  // for the next program
    for (const auto& got : r.m.computer.received()) {
      if (got.time > hung_up) (got.time < back ? gone : next) += static_cast<char>(got.data);
    }
    // The two bytes the UART held (one shifting out, one in the holding register); without flow
    // control the result went too, while the computer's DTR was still down.
    const bool told = std::string(flow) == "&K0";
    const std::string result = told ? kNoCarrier : "";
    EXPECT_LE(gone.size(), 2 + result.size()) << ::testing::PrintToString(gone);
    EXPECT_EQ(gone.substr(gone.size() - std::min(gone.size(), result.size())), result);
    EXPECT_EQ(next, kOk);
    EXPECT_TRUE(r.Shown("ended by the computer's DTR"));
  }
}

TEST(HayesOnline, LinkWithoutModemLinesNeverDropsDtr) {
  // DSR never up: the computer's DTR counts as on, and &D2 has nothing to act on.
  Session r;
  Dial(r, "&D2");
  r.Until(Seconds(2));
  EXPECT_EQ(r.replies(), kOk + kConnect + kNoCarrier);
  EXPECT_TRUE(r.Shown("ended by a key"));
}

TEST(HayesOnline, ComputersDcdPerAmpersandC) {
  for (bool always : {false, true}) {
    Session r;
    std::vector<std::pair<Nanos, bool>> dcd;  // the computer's DCD: the modem's DTR on COM1
    r.m.computer.on_outputs([&](const support::ScriptedPeer::OutputsChange& c) {
      if (c.before.dtr != c.now.dtr) dcd.emplace_back(c.when, c.now.dtr);
    });
    Dial(r, always ? "&C0" : "&C1");
    r.m.exchange.OnConnected(
        [&] { r.m.exchange.RemoteHangUpAt(r.m.rig.machine.clock().Now() + Milliseconds(100)); });
    r.Until(Seconds(4));
    const bool connected_after = !dcd.empty() && dcd.back().second;
    if (always) {
      // Up from the opening on, through the call and after it, until the port is closed.
      ASSERT_GE(dcd.size(), 2u);
      EXPECT_TRUE(dcd[dcd.size() - 2].second);
      EXPECT_FALSE(dcd.back().second);
      EXPECT_GE(dcd.back().first, Seconds(4));
    } else {
      // Up only while the call was: from CONNECT to NO CARRIER.
      std::vector<bool> states;
      states.reserve(dcd.size());
      for (const auto& [t, on] : dcd) states.push_back(on);
      EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));  // opening, call
      EXPECT_GE(dcd[2].first, r.m.exchange.connected_at());
      EXPECT_LT(dcd[3].first, Seconds(4));
    }
    EXPECT_FALSE(connected_after);
  }
}

TEST(HayesOnline, UserBreakHangsUpThroughTheExitHook) {
  Session r;
  Dial(r);
  r.m.rig.BreakAt(Seconds(1));
  EXPECT_EQ(r.Run(), 255);
  EXPECT_EQ(r.m.rig.machine.uart(2)->registers().mcr, 0x00);  // on-hook: DTR down
  EXPECT_EQ(r.m.rig.machine.uart(1)->registers().mcr, 0x00);
  EXPECT_EQ(r.m.exchange.state(), support::ScriptedExchange::State::OnHook);
  EXPECT_EQ(r.m.rig.runtime.heap().bytes_in_use(), 0u);
}

}  // namespace
