// The modem program online in virtual time: the call's bytes both ways, the escape and its guard
// times, the ways a call ends, flow control from end to end, and the computer's DTR and DCD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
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

// An H0 before the error of a line hangs up, though the line is answered ERROR; one after it
// does not run, and the call can be taken up again.
TEST(HayesOnline, ErrorLineHangsUpWhenH0CameBeforeTheError) {
  struct Case {
    const char* line;
    bool hangs_up;
  };
  for (const Case& c : {Case{"ATH0E2\r", true}, Case{"ATE2H0\r", false}}) {
    Session r;
    Dial(r);
    bool up_after_the_line = false;
    r.m.exchange.OnConnected([&] {
      const Nanos t = r.m.rig.machine.clock().Now();
      r.m.computer.SendAt(t + Milliseconds(1100), "+++");
      r.m.computer.SendAt(t + Milliseconds(2500), c.line);
      r.m.computer.At(t + Milliseconds(2600), [&] {
        up_after_the_line = r.m.exchange.state() == support::ScriptedExchange::State::Connected;
      });
      r.m.computer.SendAt(t + Milliseconds(2700), "ATO\r");
    });
    r.Until(Seconds(4));
    std::string expected = kOk;
    expected += kConnect;
    expected += kOk;
    expected += Word("ERROR");
    expected += c.hangs_up ? Word("ERROR") : kConnect + kNoCarrier;
    EXPECT_EQ(r.replies(), expected) << c.line;
    EXPECT_EQ(up_after_the_line, !c.hangs_up) << c.line;
    EXPECT_EQ(r.Shown("ended by the computer"), c.hangs_up) << c.line;
  }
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

// Every byte the remote sent before it hung up reaches the computer before NO CARRIER, however
// short S10 is. The remote sends far more than the rings hold, and its carrier falls as its last
// byte crosses. In the cases that hold off, the computer stops taking bytes twice: for half a
// second mid-call, which fills both rings (at 115200 the computer is as fast as the line, and
// without it COM2's ring would be all but empty at the fall), and from the carrier's fall for a
// second longer than S10, so that the last bytes are still in COM2's ring when S10 has passed.
struct LastBytesCase {
  unsigned s10;
  std::int32_t speed;
  bool computer_holds_off;
};

void PrintTo(const LastBytesCase& c, std::ostream* os) {
  *os << "S10=" << c.s10 << " at " << c.speed << (c.computer_holds_off ? ", held off" : "");
}

class LastBytesBeforeNoCarrier : public ::testing::TestWithParam<LastBytesCase> {};

TEST_P(LastBytesBeforeNoCarrier, AllReachTheComputerFirst) {
  const LastBytesCase& c = GetParam();
  Session r(c.speed);
  r.m.computer.set_format(pc::FrameFormat{static_cast<double>(c.speed), 8, pc::Parity::None, 1});
  Dial(r, "S10=" + std::to_string(c.s10));
  std::string data;
  for (int i = 0; i < 20037; ++i) data += static_cast<char>(i * 7 % 256);
  const Nanos loss = Milliseconds(100) * c.s10;
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.exchange.RemoteHangUpAt(t + Milliseconds(20));
  });
  if (c.computer_holds_off) {
    r.m.computer.At(Milliseconds(400), [&] { r.m.computer.set_cts(false); });
    r.m.computer.At(Milliseconds(900), [&] { r.m.computer.set_cts(true); });
    r.m.exchange.OnCarrierDropped([&] {
      r.m.computer.set_cts(false);
      r.m.computer.At(r.m.rig.machine.clock().Now() + loss + Seconds(1),
                      [&] { r.m.computer.set_cts(true); });
    });
  }
  Nanos dcd_fell = 0;  // the computer's DCD: the modem's DTR on COM1
  r.m.computer.on_outputs([&](const support::ScriptedPeer::OutputsChange& change) {
    if (change.Fell(&pc::ModemOutputs::dtr)) dcd_fell = change.when;
  });
  r.Until(Seconds(45));

  const std::string head = kOk + Word("CONNECT " + std::to_string(c.speed));
  const std::string got = r.replies();
  const std::size_t no_carrier = got.find(kNoCarrier, head.size());
  ASSERT_NE(no_carrier, std::string::npos)
      << "no NO CARRIER; " << got.size() - std::min(got.size(), head.size())
      << " bytes after CONNECT";
  EXPECT_EQ(no_carrier - head.size(), data.size()) << "data bytes before NO CARRIER";
  // Not EXPECT_EQ: the bytes would fill the screen.
  ASSERT_TRUE(got == head + data + kNoCarrier) << "the data changed, or bytes after NO CARRIER";
  EXPECT_TRUE(r.Shown("ended by the remote"));
  EXPECT_TRUE(r.Shown("0 bytes sent, 20037 received"));

  // The carrier was given its S10 all the same, and the call ended as soon as both had passed:
  // S10, and the last byte's leaving COM2's ring, which is before the computer has it.
  const auto& frames = r.m.computer.received();
  const Nanos last_byte = frames[frames.size() - kNoCarrier.size() - 1].time;
  const Nanos dropped = r.m.exchange.carrier_dropped_at();
  const Nanos on_hook = r.m.exchange.on_hook_times().back();
  EXPECT_GE(on_hook - dropped, loss - Milliseconds(1));
  EXPECT_LE(on_hook, std::max(dropped + loss, last_byte) + Milliseconds(2));
  // The computer's carrier falls with the call, no sooner than its last byte is on the wire:
  // a computer that takes DCD's fall for the end of the call has every byte of it.
  const Nanos frame =
      pc::FrameFormat{static_cast<double>(c.speed), 8, pc::Parity::None, 1}.FrameTime();
  EXPECT_GE(dcd_fell, last_byte - frame);
  EXPECT_LE(dcd_fell, on_hook + Milliseconds(1));
}

std::vector<LastBytesCase> LastBytesCases() {
  std::vector<LastBytesCase> cases;
  for (bool holds_off : {false, true}) {
    for (std::int32_t speed : {57600, 115200}) {
      for (unsigned s10 : {1u, 14u, 255u}) cases.push_back({s10, speed, holds_off});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(S10AndSpeed, LastBytesBeforeNoCarrier,
                         ::testing::ValuesIn(LastBytesCases()),
                         [](const ::testing::TestParamInfo<LastBytesCase>& tp) {
                           return "S10_" + std::to_string(tp.param.s10) + "_" +
                                  std::to_string(tp.param.speed) +
                                  (tp.param.computer_holds_off ? "_HeldOff" : "_Reading");
                         });

// While the last bytes of a remote that has hung up wait for a computer that holds them off past
// S10, the modem waits as it waits for anything, the machine idle, and a key still ends the run.
TEST(HayesOnline, LastBytesHeldOffPastS10LeaveTheModemIdleAndTheKeyHeard) {
  Session r;
  Dial(r, "S10=1");
  const std::string data(20037, 'x');
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.exchange.RemoteHangUpAt(t + Milliseconds(20));
  });
  Nanos dropped = 0;
  std::uint64_t idle_at_1s = 0;
  std::uint64_t idle_at_2s = 0;
  r.m.exchange.OnCarrierDropped([&] {
    dropped = r.m.rig.machine.clock().Now();
    r.m.computer.set_cts(false);
    r.m.computer.At(dropped + Seconds(1), [&] { idle_at_1s = r.m.rig.runtime.idle_waits(); });
    r.m.computer.At(dropped + Seconds(2), [&] { idle_at_2s = r.m.rig.runtime.idle_waits(); });
    r.m.rig.PressAt(dropped + Seconds(3));
    // Only so that a modem deaf to the key ends at all.
    r.m.computer.At(dropped + Seconds(100), [&] { r.m.computer.set_cts(true); });
  });
  EXPECT_EQ(r.Run(), 0);
  EXPECT_GT(idle_at_2s, idle_at_1s) << "the modem spun while it waited";
  EXPECT_LT(r.m.rig.machine.clock().Now(), dropped + Seconds(100)) << "the key was not heard";
  EXPECT_TRUE(r.Shown("ended by a key"));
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
