// The modem program's calls in virtual time: dialling with its outcomes and modifiers, and
// answering, against the scripted exchange on COM2, the scripted computer on COM1.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hayes_session.h"

namespace {

using pc::Milliseconds;
using pc::Seconds;
using Kind = support::ScriptedExchange::Outcome::Kind;

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;

TEST(HayesDial, ConnectsAndRaisesTheComputersDcd) {
  Session r;
  r.m.Type(Milliseconds(10), "ATDT5551234\r");
  bool dcd_before_connect = true;
  r.m.exchange.OnConnected([&] { dcd_before_connect = r.m.computer.uart_outputs().dtr; });
  r.Until(Seconds(2));
  EXPECT_EQ(r.m.received(), "ATDT5551234\r" + Word("CONNECT 57600") + Word("NO CARRIER"));
  EXPECT_EQ(r.m.exchange.dialled(), std::vector<std::string>{"5551234"});
  EXPECT_FALSE(dcd_before_connect);  // &C1: no carrier, no DCD
  EXPECT_TRUE(r.Shown("Dialling 5551234"));
  EXPECT_TRUE(r.Shown("Calling 5551234"));
  EXPECT_TRUE(r.Shown("Connected to 192.0.2.7:23 (raw)"));
  // The key hung up: DTR fell on the line, and the end of the call was told.
  EXPECT_EQ(r.m.exchange.on_hook_times().size(), 2u);  // the opening's, and the key's
  EXPECT_TRUE(r.Shown("ended by a key"));
}

// Every outcome at every X level, in words and in numbers.
struct OutcomeCase {
  Kind kind;
  const char* words[5];  // X0 .. X4
  int numbers[5];
};

TEST(HayesDial, ResultCodesPerXLevel) {
  const OutcomeCase cases[] = {
      {Kind::Connect,
       {"CONNECT", "CONNECT 57600", "CONNECT 57600", "CONNECT 57600", "CONNECT 57600"},
       {1, 18, 18, 18, 18}},
      {Kind::Busy, {"NO CARRIER", "NO CARRIER", "NO CARRIER", "BUSY", "BUSY"}, {3, 3, 3, 7, 7}},
      {Kind::NoAnswer,
       {"NO CARRIER", "NO CARRIER", "NO CARRIER", "NO CARRIER", "NO ANSWER"},
       {3, 3, 3, 3, 8}},
      {Kind::NoDialtone,
       {"NO CARRIER", "NO CARRIER", "NO DIALTONE", "NO CARRIER", "NO DIALTONE"},
       {3, 3, 6, 3, 6}},
      {Kind::NoCarrier,
       {"NO CARRIER", "NO CARRIER", "NO CARRIER", "NO CARRIER", "NO CARRIER"},
       {3, 3, 3, 3, 3}},
      // Nothing at all from the exchange: the modem gives up after S7 seconds.
      {Kind::Silent,
       {"NO CARRIER", "NO CARRIER", "NO CARRIER", "NO CARRIER", "NO ANSWER"},
       {3, 3, 3, 3, 8}},
  };
  for (const OutcomeCase& c : cases) {
    for (int x = 0; x <= 4; ++x) {
      for (bool verbose : {true, false}) {
        Session r;
        support::ScriptedExchange::Outcome outcome;
        outcome.kind = c.kind;
        r.m.exchange.set_default(outcome);
        const std::string line =
            "ATE0S7=3X" + std::to_string(x) + (verbose ? "V1" : "V0") + "\rATD1\r";
        r.m.Type(Milliseconds(10), line);
        r.Until(Seconds(5));
        const std::string first = line.substr(0, line.find('\r') + 1) + (verbose ? kOk : "0\r");
        const std::string second = verbose ? Word(c.words[x]) : std::to_string(c.numbers[x]) + "\r";
        // A call still up when the key ends the program ends with NO CARRIER.
        const std::string end = c.kind != Kind::Connect ? "" : verbose ? Word("NO CARRIER") : "3\r";
        std::string expected = first;
        expected += second;
        expected += end;
        EXPECT_EQ(r.m.received(), expected)
            << "outcome " << static_cast<int>(c.kind) << " X" << x << (verbose ? " V1" : " V0");
      }
    }
  }
}

TEST(HayesDial, ConnectNumbersBySpeed) {
  const std::pair<std::int32_t, int> cases[] = {
      {300, 1},     {600, 9},    {1200, 5},   {2400, 10},  {4800, 11},  {7200, 13},
      {9600, 12},   {14400, 15}, {19200, 16}, {28800, 16}, {38400, 17}, {57600, 18},
      {115200, 19}, {1800, 5},   {3600, 10},  {76800, 18}};
  for (const auto& [speed, number] : cases) {
    Session r(speed);
    r.m.computer.set_format(pc::FrameFormat{static_cast<double>(speed), 8, pc::Parity::None, 1});
    r.m.Type(Milliseconds(10), "ATE0V0\rATD1\r");
    r.Until(Seconds(3));
    EXPECT_EQ(r.m.received(), "ATE0V0\r0\r" + std::to_string(number) + "\r3\r") << speed;
    Session words(speed);
    words.m.computer.set_format(
        pc::FrameFormat{static_cast<double>(speed), 8, pc::Parity::None, 1});
    words.m.Type(Milliseconds(10), "ATE0\rATD1\r");
    words.Until(Seconds(3));
    EXPECT_EQ(words.m.received(),
              "ATE0\r" + kOk + Word("CONNECT " + std::to_string(speed)) + Word("NO CARRIER"))
        << speed;
  }
}

TEST(HayesDial, FailureReasonGoesToTheConsole) {
  Session r;
  support::ScriptedExchange::Outcome busy;
  busy.kind = Kind::Busy;
  busy.detail = "connection refused";
  r.m.exchange.set_default(busy);
  r.m.Type(Milliseconds(10), "ATE0\rATDTbbs.example.com\r");
  r.Until(Seconds(2));
  EXPECT_EQ(r.replies(), kOk + Word("BUSY"));
  EXPECT_TRUE(r.Shown("BUSY: connection refused"));
  // On-hook again after the outcome.
  EXPECT_EQ(r.m.exchange.state(), support::ScriptedExchange::State::OnHook);
}

struct DialCase {
  const char* name;
  std::string command;
  std::string digits;
};

class DialStrings : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialStrings, ExchangeGetsTheDigits) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S8=1\r" + GetParam().command + "\r");
  r.Until(Seconds(5));
  EXPECT_EQ(r.m.exchange.dialled(), std::vector<std::string>{GetParam().digits});
  EXPECT_EQ(r.replies(), kOk + Word("CONNECT 57600") + Word("NO CARRIER"));
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, DialStrings,
    ::testing::Values(DialCase{"Tone", "ATDT5551234", "5551234"},
                      DialCase{"Pulse", "ATDP5551234", "5551234"},
                      DialCase{"Plain", "ATD5551234", "5551234"},
                      DialCase{"SmallLetters", "atdt5551234", "5551234"},
                      DialCase{"Spaces", "ATD T 555 1234 ", "555 1234"},
                      DialCase{"CommaAndW", "ATDT9,W555-1234", "9555-1234"},
                      DialCase{"HostName", "ATDTbbs.example.com:2323", "bbs.example.com:2323"},
                      DialCase{"HostWithW", "ATDwww.example.com", "www.example.com"},
                      DialCase{"Ipv6", "ATDT[2001:db8::1]:23", "[2001:db8::1]:23"},
                      DialCase{"TwelveDigits", "ATDT192168001002", "192168001002"},
                      DialCase{"AfterOtherCommands", "ATE0 V1 DT42", "42"}),
    [](const ::testing::TestParamInfo<DialCase>& tp) { return std::string(tp.param.name); });

TEST(HayesDial, CommaPausesForS8Seconds) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S8=3\rATDT9,,5\r");
  r.Until(Seconds(10));
  const auto& digits = r.m.rig.peer(2).received();
  ASSERT_EQ(digits.size(), 3u);
  EXPECT_EQ(digits[0].data, '9');
  EXPECT_EQ(digits[1].data, '5');
  EXPECT_EQ(digits[2].data, '\r');
  // Two commas: six seconds between the digits, to the millisecond the program counts in.
  EXPECT_GE(digits[1].time - digits[0].time, Milliseconds(6000) - Milliseconds(1));
  EXPECT_LE(digits[1].time - digits[0].time, Milliseconds(6000) + Milliseconds(1));
}

TEST(HayesDial, SemicolonStaysInCommandModeAndALaterDialGoesOn) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0\rATDT555;\r");
  std::string collected_between;
  r.m.rig.peer(2).At(Milliseconds(500), [&] { collected_between = r.m.exchange.collecting(); });
  r.m.Type(Seconds(1), "ATS7?\rATD1234\r");
  r.Until(Seconds(3));
  EXPECT_EQ(collected_between, "555");
  EXPECT_EQ(r.m.exchange.dialled(), std::vector<std::string>{"5551234"});
  EXPECT_EQ(r.replies(),
            kOk + kOk + "\r\n050\r\n" + kOk + Word("CONNECT 57600") + Word("NO CARRIER"));
}

TEST(HayesDial, RedialRepeatsTheLastNumber) {
  Session r;
  support::ScriptedExchange::Outcome busy;
  busy.kind = Kind::Busy;
  r.m.exchange.set_default(busy);
  r.m.Type(Milliseconds(10), "ATE0\rATDL\rATDT5551234\r");
  r.m.Type(Seconds(1), "ATDL\r");
  r.Until(Seconds(2));
  EXPECT_EQ(r.replies(), kOk + Word("ERROR") + Word("BUSY") + Word("BUSY"));
  EXPECT_EQ(r.m.exchange.dialled(), (std::vector<std::string>{"5551234", "5551234"}));
}

TEST(HayesDial, AnyByteFromTheComputerAbortsTheDial) {
  Session r;
  support::ScriptedExchange::Outcome silent;
  silent.kind = Kind::Silent;
  r.m.exchange.set_default(silent);
  // The LF after the CR belongs to the dial command; the x comes later and aborts.
  r.m.Type(Milliseconds(10), "ATE0\rATDT5551234\r\n");
  r.m.Type(Milliseconds(500), "x");
  r.Until(Seconds(2));
  EXPECT_EQ(r.replies(), kOk + Word("NO CARRIER"));
  ASSERT_EQ(r.m.exchange.on_hook_times().size(), 2u);
  EXPECT_GE(r.m.exchange.on_hook_times()[1], Milliseconds(500));
  EXPECT_LT(r.m.exchange.on_hook_times()[1], Milliseconds(502));
  EXPECT_TRUE(r.Shown("aborted by the computer"));
}

TEST(HayesDial, NoAnswerAfterS7Seconds) {
  Session r;
  support::ScriptedExchange::Outcome silent;
  silent.kind = Kind::Silent;
  r.m.exchange.set_default(silent);
  r.m.Type(Milliseconds(10), "ATE0S7=5\rATD1\r");
  r.Until(Seconds(8));
  EXPECT_EQ(r.replies(), kOk + Word("NO ANSWER"));
  const pc::Nanos dialled = r.m.exchange.off_hook_times().back();
  const pc::Nanos gave_up = r.m.exchange.on_hook_times().back();
  // S7 counts from the CR, in the program's whole milliseconds.
  EXPECT_GE(gave_up - dialled, Seconds(5) - Milliseconds(1));
  EXPECT_LE(gave_up - dialled, Seconds(5) + Milliseconds(1));
}

// ATI4 tells of the last call that was connected, whatever came after it: a dial or an answer
// that got no call is no call, and leaves the last one as it was.
struct AfterTheCallCase {
  const char* name;
  Kind second;            // what dialling 2 gives
  std::string lines;      // typed after the call
  std::string later;      // typed half a second after them
  bool caller_gives_up;   // a call rings meanwhile, and stops before the answer
  std::string replies;    // to `lines` and `later`
  std::string last_call;  // what ATI4 then says
};

void PrintTo(const AfterTheCallCase& c, std::ostream* os) { *os << c.name; }

class AfterTheCall : public ::testing::TestWithParam<AfterTheCallCase> {};

const std::string kFirstCall = "LAST CALL TO 192.0.2.7:23 (raw), 0:02, 3 BYTES SENT, 5 RECEIVED";

TEST_P(AfterTheCall, AtI4TellsOfTheLastCall) {
  const AfterTheCallCase& c = GetParam();
  Session r;
  support::ScriptedExchange::Outcome second;
  second.kind = c.second;
  second.address = "203.0.113.5:2323";
  r.m.exchange.Script("2", second);
  r.m.Type(Milliseconds(10), "ATE0\rATD1\r");
  r.m.exchange.OnConnected([&] {
    const pc::Nanos t = r.m.rig.machine.clock().Now();
    r.m.exchange.RemoteSendAt(t + Milliseconds(10), "hello");
    r.m.computer.SendAt(t + Milliseconds(50), "abc");
    r.m.exchange.RemoteHangUpAt(t + Milliseconds(1000));
    // A second call, if one comes up, is hung up by its remote at once.
    r.m.exchange.OnConnected(
        [&] { r.m.exchange.RemoteHangUpAt(r.m.rig.machine.clock().Now() + Milliseconds(10)); });
  });
  r.m.Type(Seconds(4), c.lines);
  if (!c.later.empty()) r.m.Type(Milliseconds(4500), c.later);
  if (c.caller_gives_up) {
    r.m.exchange.RingAt(Seconds(4));
    r.m.exchange.GiveUpAt(Seconds(5));
  }
  r.m.Type(Seconds(12), "ATI4\r");
  r.Until(Seconds(14));
  EXPECT_EQ(r.replies(), kOk + Word("CONNECT 57600") + "hello" + Word("NO CARRIER") + c.replies +
                             Word(c.last_call) + kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AfterTheCall,
    ::testing::Values(
        AfterTheCallCase{"Nothing", Kind::Connect, "", "", false, "", kFirstCall},
        AfterTheCallCase{"Busy", Kind::Busy, "ATD2\r", "", false, Word("BUSY"), kFirstCall},
        AfterTheCallCase{"NoAnswer", Kind::NoAnswer, "ATD2\r", "", false, Word("NO ANSWER"),
                         kFirstCall},
        AfterTheCallCase{"DialFailed", Kind::NoCarrier, "ATD2\r", "", false, Word("NO CARRIER"),
                         kFirstCall},
        AfterTheCallCase{"NoDialtone", Kind::NoDialtone, "ATD2\r", "", false, Word("NO DIALTONE"),
                         kFirstCall},
        AfterTheCallCase{"NobodyWithinS7", Kind::Silent, "ATS7=2D2\r", "", false, Word("NO ANSWER"),
                         kFirstCall},
        AfterTheCallCase{"DialAborted", Kind::Silent, "ATD2\r", "x", false, Word("NO CARRIER"),
                         kFirstCall},
        AfterTheCallCase{"StillOffHookInCommandMode", Kind::Busy, "ATD2;\r", "", false, kOk,
                         kFirstCall},
        AfterTheCallCase{"AnswerWithNobodyCalling", Kind::Connect, "ATS7=1A\r", "", false,
                         Word("NO CARRIER"), kFirstCall},
        AfterTheCallCase{"CallerGaveUp", Kind::Connect, "", "", true, Word("RING"), kFirstCall},
        AfterTheCallCase{"AnotherCall", Kind::Connect, "ATD2\r", "", false,
                         Word("CONNECT 57600") + Word("NO CARRIER"),
                         "LAST CALL TO 203.0.113.5:2323 (raw), 0:01, 0 BYTES SENT, 0 RECEIVED"}),
    [](const ::testing::TestParamInfo<AfterTheCallCase>& tp) {
      return std::string(tp.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Answering.

TEST(HayesAnswer, RingsAreCountedAndTheNthAnswers) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S0=2\r");
  r.m.exchange.RingAt(Milliseconds(100), "198.51.100.9:40000");
  r.Until(Seconds(10));
  EXPECT_EQ(r.replies(),
            kOk + Word("RING") + Word("RING") + Word("CONNECT 57600") + Word("NO CARRIER"));
  EXPECT_EQ(r.m.exchange.state(), support::ScriptedExchange::State::OnHook);  // the key
  // Off-hook once, at the second trailing edge (about 6.1 s).
  ASSERT_EQ(r.m.exchange.off_hook_times().size(), 2u);
  EXPECT_GT(r.m.exchange.off_hook_times()[1], Seconds(6));
  EXPECT_LT(r.m.exchange.off_hook_times()[1], Milliseconds(6200));
  EXPECT_TRUE(r.Shown("Ringing: a call from 198.51.100.9:40000"));
  EXPECT_TRUE(r.Shown("Answered: connected to 198.51.100.9:40000 (raw)"));
}

TEST(HayesAnswer, NeverAnswersWithS0Zero) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0\r");
  r.m.exchange.RingAt(Milliseconds(100));
  r.m.Type(Milliseconds(6500), "ATS1?\r");
  r.Until(Milliseconds(13000));
  EXPECT_EQ(r.replies(), kOk + Word("RING") + Word("RING") + "\r\n002\r\n" + kOk + Word("RING"));
  EXPECT_EQ(r.m.exchange.off_hook_times().size(), 1u);  // only the opening's
}

TEST(HayesAnswer, AtaAnswersAtOnce) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0\r");
  r.m.exchange.RingAt(Milliseconds(100));
  r.m.Type(Milliseconds(1000), "ATA\r");
  r.Until(Seconds(3));
  EXPECT_EQ(r.replies(), kOk + Word("RING") + Word("CONNECT 57600") + Word("NO CARRIER"));
  EXPECT_EQ(r.m.exchange.connected_at() > Milliseconds(1000), true);
}

TEST(HayesAnswer, CallerWhoGivesUpEndsTheRinging) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S0=3\r");
  r.m.exchange.RingAt(Milliseconds(100));
  r.m.exchange.GiveUpAt(Milliseconds(7000));
  r.m.Type(Milliseconds(7500), "ATS1?\r");
  r.Until(Seconds(20));
  EXPECT_EQ(r.replies(), kOk + Word("RING") + Word("RING") + "\r\n000\r\n" + kOk);
  EXPECT_EQ(r.m.exchange.off_hook_times().size(), 1u);
  EXPECT_TRUE(r.Shown("198.51.100.9:40000 gave up"));
}

TEST(HayesAnswer, RingCountForgottenAfterEightSecondsWithoutARing) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0\r");
  r.m.exchange.RingAt(Milliseconds(100));
  // The ringing stops without a word (a line that says nothing), after the first ring.
  r.m.rig.peer(2).At(Milliseconds(1000), [&] { r.m.exchange.GiveUpSilently(); });
  r.m.Type(Milliseconds(8000), "ATS1?\r");
  r.m.Type(Milliseconds(8300), "ATS1?\r");
  r.Until(Seconds(10));
  EXPECT_EQ(r.replies(), kOk + Word("RING") + "\r\n001\r\n" + kOk + "\r\n000\r\n" + kOk);
}

}  // namespace
