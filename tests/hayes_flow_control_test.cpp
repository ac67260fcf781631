// The modem program's flow control with its computer in virtual time: XON/XOFF throttling the
// computer while the network takes nothing, the bytes that are lost where nothing holds the
// sender (counted on the console, never as sent), and a change of &K that takes a command sent
// the moment its OK has arrived, wherever that moment falls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hayes_session.h"
#include "support/subsequence.h"

namespace {

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;
using pc::Microseconds;
using pc::Milliseconds;
using pc::Nanos;
using pc::Seconds;

constexpr char kXon = '\x11';
constexpr char kXoff = '\x13';

// `size` bytes of a call's data with neither XON nor XOFF (the computer's flow control under
// &K4) nor a '+' (so that no escape can come into it).
std::string CallData(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) {
    const auto c = static_cast<char>(i * 13 % 256);
    if (c != kXon && c != kXoff && c != '+') data += c;
  }
  return data;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

const std::string kConnect = Word("CONNECT 57600");

// Dials at 10 ms with the echo off, after `setup` on the same line.
void Dial(Session& r, const std::string& setup) {
  r.m.Type(Milliseconds(10), "ATE0" + setup + "\rATD1\r");
}

// The network stops taking the call's bytes (the exchange drops CTS) for `how_long` from the
// moment the call is connected, while the computer uploads `data` from 10 ms on.
void UploadWhileTheNetworkStops(Session& r, const std::string& data, Nanos how_long) {
  r.m.exchange.OnConnected([&r, &data, how_long] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.rig.peer(2).set_cts(false);
    r.m.computer.SendAt(t + Milliseconds(10), data);
    r.m.rig.peer(2).At(t + how_long, [&r] { r.m.rig.peer(2).set_cts(true); });
  });
}

// Under &K4 the modem throttles its computer with XOFF and with RTS together, releasing it with
// XON and RTS: a host link stops taking the computer's bytes while RTS is low (as this computer
// does), so nothing is lost however late the computer itself obeys the XOFF, or if ever. The
// same after any change of &K before it, typed ahead or not.
struct XonXoffCase {
  const char* name;
  const char* setup;  // after ATE0 on the first line
  friend void PrintTo(const XonXoffCase& c, std::ostream* os) { *os << c.name; }
};

class HayesXonXoff : public ::testing::TestWithParam<XonXoffCase> {};

TEST_P(HayesXonXoff, ThrottlesWithXoffAndRtsAndLosesNothing) {
  Session r;
  Dial(r, GetParam().setup);
  r.m.computer.honour_rts(true);
  std::string rts;  // "-" for each fall of RTS, "+" for each rise
  r.m.computer.on_outputs([&](const support::ScriptedPeer::OutputsChange& c) {
    if (c.Fell(&pc::ModemOutputs::rts)) rts += '-';
    if (c.Rose(&pc::ModemOutputs::rts)) rts += '+';
  });
  const std::string data = CallData(20000);
  UploadWhileTheNetworkStops(r, data, Seconds(3));
  r.Until(Seconds(10));
  EXPECT_EQ(r.m.exchange.from_program(), data);
  // Between CONNECT and NO CARRIER the computer got only XOFF and XON, in turns, at least once,
  // as RTS fell and rose.
  const std::string replies = r.replies();
  std::string head;
  for (std::size_t n = Occurrences(GetParam().setup, "\r"); n-- > 0;) head += kOk;
  head += kOk + kConnect;
  const std::string tail = Word("NO CARRIER");
  ASSERT_TRUE(replies.starts_with(head) && replies.ends_with(tail)) << replies;
  std::string flow;
  for (const char c : replies.substr(head.size(), replies.size() - head.size() - tail.size())) {
    flow += c == kXoff ? '-' : c == kXon ? '+' : '?';
  }
  std::string turns;
  while (turns.size() < std::max<std::size_t>(flow.size(), 2)) turns += "-+";
  EXPECT_EQ(flow, turns);
  // RTS rose when COM1 was opened and fell when it was closed, after the key.
  EXPECT_EQ(rts, "+" + turns + "-");
  EXPECT_TRUE(r.Shown("20000 bytes sent, 0 received\r"));
  EXPECT_FALSE(r.Shown("lost"));
}

INSTANTIATE_TEST_SUITE_P(Changes, HayesXonXoff,
                         ::testing::Values(XonXoffCase{"FromRtsCts", "&K4"},
                                           XonXoffCase{"AfterNoneTypedAhead", "&K0\rATE0&K4"}),
                         [](const ::testing::TestParamInfo<XonXoffCase>& p) {
                           return p.param.name;
                         });

// Back from &K4 to &K3 on the open port: XON and XOFF are the call's data again both ways, and
// the computer's RTS holds the modem's output while the remote sends on.
TEST(HayesXonXoff, RtsCtsAgainAfterwards) {
  Session r;
  Dial(r, "&K4\rATE0&K3");
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i % 256 == '+' ? 0 : i % 256);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.computer.set_cts(false);
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.computer.At(t + Seconds(2), [&] { r.m.computer.set_cts(true); });
    r.m.computer.SendAt(t + Milliseconds(20), data.substr(0, 512));
  });
  r.Until(Seconds(8));
  EXPECT_EQ(r.replies(), kOk + kOk + kConnect + data + Word("NO CARRIER"));
  EXPECT_EQ(r.m.exchange.from_program(), data.substr(0, 512));
  EXPECT_TRUE(r.m.exchange.rts_dropped());
  EXPECT_FALSE(r.Shown("lost"));
}

// A change of &K while the computer holds the modem off with XOFF cannot be made on the open
// port (XON would no longer release the output): COM1 is opened again, which ends the hold, and
// the modem answers the next command.
TEST(HayesXonXoff, ChangeWhileHeldOffOpensTheComputersPortAgain) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0&K4\r");
  r.m.Type(Milliseconds(50), std::string(1, kXoff) + "AT&K0\r");
  r.m.Type(Milliseconds(2500), "AT\r");
  r.Until(Milliseconds(3000));
  EXPECT_TRUE(r.replies().starts_with(kOk)) << r.replies();
  EXPECT_TRUE(r.replies().ends_with(kOk + kOk)) << r.replies();
}

// Where nothing holds the computer back (no flow control, or a computer that heeds neither XOFF
// nor RTS) the receive ring overflows: what is lost is counted, the console says so once, and
// the end of the call counts it as lost, not sent.
struct LossCase {
  const char* name;
  const char* setup;
  friend void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
};

class HayesLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(HayesLoss, BytesLostFromTheComputerAreCountedNotSent) {
  Session r;
  Dial(r, GetParam().setup);
  const std::string data = CallData(20000);
  UploadWhileTheNetworkStops(r, data, Seconds(2));
  r.Until(Seconds(10));
  const std::string& sent = r.m.exchange.from_program();
  ASSERT_LT(sent.size(), data.size());
  EXPECT_TRUE(support::IsSubsequence(sent, data));
  const std::string console = r.m.rig.shown().text();
  EXPECT_EQ(Occurrences(console, "Data lost: "), 1u) << console;
  EXPECT_TRUE(r.Shown(" bytes from the computer so far")) << console;
  EXPECT_TRUE(r.Shown(std::to_string(sent.size()) + " bytes sent, 0 received, " +
                      std::to_string(data.size() - sent.size()) + " lost from the computer\r"))
      << console;
}

INSTANTIATE_TEST_SUITE_P(Computers, HayesLoss,
                         ::testing::Values(LossCase{"NoFlowControl", "&K0"},
                                           LossCase{"XoffIgnored", "&K4"}),
                         [](const ::testing::TestParamInfo<LossCase>& p) { return p.param.name; });

// The same for the remote's bytes: an exchange that went on sending while the modem held it off
// (which the exchange link never does) overflows COM2's ring while the computer reads nothing.
TEST(HayesLoss, BytesLostFromTheRemoteAreCountedNotReceived) {
  Session r;
  Dial(r, "");
  r.m.rig.peer(2).honour_rts(false);
  const std::string data = CallData(20000);
  r.m.exchange.OnConnected([&] {
    const Nanos t = r.m.rig.machine.clock().Now();
    r.m.computer.set_cts(false);
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), data);
    r.m.computer.At(t + Seconds(2), [&] { r.m.computer.set_cts(true); });
  });
  r.Until(Seconds(8));
  const std::string replies = r.replies();
  ASSERT_TRUE(replies.starts_with(kOk + kConnect)) << replies;
  ASSERT_TRUE(replies.ends_with(Word("NO CARRIER"))) << replies;
  const std::string got = replies.substr(
      (kOk + kConnect).size(), replies.size() - (kOk + kConnect + Word("NO CARRIER")).size());
  ASSERT_LT(got.size(), data.size());
  EXPECT_TRUE(support::IsSubsequence(got, data));
  const std::string console = r.m.rig.shown().text();
  EXPECT_EQ(Occurrences(console, "Data lost: "), 1u) << console;
  EXPECT_TRUE(r.Shown(" bytes from the remote so far")) << console;
  EXPECT_TRUE(r.Shown("0 bytes sent, " + std::to_string(got.size()) + " received, " +
                      std::to_string(data.size() - got.size()) + " lost from the remote\r"))
      << console;
}

constexpr pc::FrameFormat k115200{.baud = 115200};

// The computer at 115200 bit/s sends `lines` one after another, each once the OK of the one
// before has arrived: the last `delay` after the OK's last stop bit, the others 10 ms after.
void SendEachAfterOk(Session& r, const std::vector<std::string>& lines, Nanos delay) {
  support::ScriptedPeer& computer = r.m.computer;
  computer.set_format(k115200);
  computer.on_receive([&computer, lines, delay, next = std::size_t{1},
                       heard = std::string()](const support::ScriptedPeer::Received& got) mutable {
    heard += static_cast<char>(got.data);
    if (!heard.ends_with(kOk) || next == lines.size()) return;
    heard.clear();
    computer.SendAt(got.time + (next + 1 == lines.size() ? delay : Milliseconds(10)), lines[next]);
    ++next;
  });
  r.m.Type(Milliseconds(10), lines.front());
}

struct FlowChange {
  const char* name;
  std::vector<std::string> lines;  // the last changes &K
  friend void PrintTo(const FlowChange& c, std::ostream* os) { *os << c.name; }
};

class HayesFlowChange : public ::testing::TestWithParam<FlowChange> {};

// The modem changes COM1's flow control after the OK: a command line that comes at any moment
// from the OK's end on, in steps finer than any boundary, is read whole and answered.
TEST_P(HayesFlowChange, CommandRightAfterTheOkIsRead) {
  constexpr Nanos kStep = 50;
  constexpr Nanos kSpan = Microseconds(500);
  int failures = 0;
  for (Nanos delay = 0; delay <= kSpan && failures < 3; delay += kStep) {
    Session r(115200);
    std::vector<std::string> lines = GetParam().lines;
    lines.emplace_back("ATI0\r");
    SendEachAfterOk(r, lines, delay);
    r.Until(Milliseconds(40));
    const std::string all = r.m.received();
    if (!all.ends_with("ATI0\r" + hayes_test::Word("modem-responder Hayes modem 1.0") + kOk)) {
      ++failures;
      ADD_FAILURE() << "command " << delay << " ns after the OK: " << all;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, HayesFlowChange,
                         ::testing::Values(FlowChange{"RtsCtsToXonXoff", {"AT&K4\r"}},
                                           FlowChange{"RtsCtsToNone", {"AT&K0\r"}},
                                           FlowChange{"XonXoffToRtsCts", {"AT&K4\r", "AT&K3\r"}},
                                           FlowChange{"XonXoffToNone", {"AT&K4\r", "AT&K0\r"}},
                                           FlowChange{"NoneToXonXoff", {"AT&K0\r", "AT&K4\r"}}),
                         [](const ::testing::TestParamInfo<FlowChange>& p) {
                           return p.param.name;
                         });

}  // namespace
