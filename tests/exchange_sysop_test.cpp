// What a sysop sets for the exchange's callers, with real TCP on loopback and the machine in
// virtual time: the three caller texts (busy, no answer, answer), the program's word that keeps
// the line busy, the calls one address may make a minute (a burst of callers that connect and
// drop at once, and a real caller after the minute), the hold after a call, and the greeting of
// a telnet server that an incoming call under auto gets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/net/tcp_address.h"
#include "support/exchange_bench.h"
#include "support/file_kinds.h"
#include "support/held_resolver.h"
#include "support/host_peer.h"

namespace {

using host::ExchangeTransport;
using support::LineProgram;

const std::string kUp(LineProgram::kCarrierUp);
const std::string kRingMark(LineProgram::kRing);

// A text with what a bulletin board's screens hold: an escape sequence, a NUL, an FFh.
const std::string kScreen("\x1b[2J\x00\xff Sorry, the board is busy\r\n", 31);

std::string AddressOf(const support::Peer& caller) {
  host::SocketAddress a;
  a.length = sizeof a.storage;
  getsockname(caller.fd(), reinterpret_cast<sockaddr*>(&a.storage), &a.length);
  return host::ShowAddress(a);
}

class ExchangeSysopTest : public ::testing::Test {
 protected:
  void Open(const std::function<void(host::ExchangeSettings&)>& set = {}) {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    settings.listen = host::ListenAddress{};
    settings.call_log = dir.Path("calls.log");
    settings.wall_clock = [] { return std::time_t{1798990688}; };  // 2027-01-03T15:38:08Z
    if (set) set(settings);
    ASSERT_EQ(bench.Open(std::move(settings)), "");
  }
  support::Peer Call() { return bench.Call(); }
  std::string ReadToEnd(support::Peer& peer, bool& ended) { return bench.ReadToEnd(peer, ended); }
  support::Peer Ringing() { return bench.Ringing(); }
  // A caller rings and is answered: the carrier is up.
  support::Peer Answered() {
    support::Peer caller = Ringing();
    bench.program().SetHook(true);
    EXPECT_TRUE(bench.RunUntilHeard(kUp));
    return caller;
  }
  // The call log's lines so far.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = support::Contents(dir.Path("calls.log"));
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find('\n', at);
      if (end == std::string::npos) break;
      lines.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Runs until the log has `count` lines.
  bool RunUntilLogged(std::size_t count) {
    return bench.Run([&] { return LogLines().size() >= count; }, pc::Seconds(10));
  }
  std::size_t RingLines() {
    std::size_t count = 0;
    const std::string& heard = bench.program().received();
    for (std::size_t at = heard.find("RING "); at != std::string::npos;
         at = heard.find("RING ", at + 1)) {
      ++count;
    }
    return count;
  }

  support::ScratchDirectory dir;
  support::ExchangeBench bench;
};

// ---- the caller texts ----

TEST_F(ExchangeSysopTest, ACallerTurnedAwayGetsTheBusyTextByteForByte) {
  Open([](host::ExchangeSettings& s) { s.busy_text = kScreen; });
  support::Peer first = Ringing();
  support::Peer second = Call();
  bool ended = false;
  EXPECT_EQ(ReadToEnd(second, ended), kScreen);
  EXPECT_TRUE(ended);
}

TEST_F(ExchangeSysopTest, AnEmptyBusyTextTellsTheCallerNothingBeforeTheClose) {
  Open([](host::ExchangeSettings& s) { s.busy_text.clear(); });
  support::Peer first = Ringing();
  support::Peer second = Call();
  bool ended = false;
  EXPECT_EQ(ReadToEnd(second, ended), "");
  EXPECT_TRUE(ended);
}

// Nobody answers: after the rings the exchange offers, the caller is told the no-answer text
// and hung up on, the program hears GONE and no more rings, and the line is free again.
TEST_F(ExchangeSysopTest, ACallerNobodyAnswersGetsTheNoAnswerTextAfterTheRingsOffered) {
  Open([](host::ExchangeSettings& s) { s.no_answer_text = "Nobody home.\r\n"; });
  const pc::Nanos arrived = bench.now();
  support::Peer caller = Call();
  bool ended = false;
  EXPECT_EQ(ReadToEnd(caller, ended), "Nobody home.\r\n");
  EXPECT_TRUE(ended);
  EXPECT_EQ(bench.program().ring_ends().size(),
            static_cast<std::size_t>(ExchangeTransport::kRingsOffered));
  const pc::Nanos last_ring = bench.program().ring_ends().back();
  EXPECT_GE(bench.now() - arrived, host::RingCadence::RingEnd(ExchangeTransport::kRingsOffered));
  ASSERT_TRUE(bench.RunUntilHeard("GONE\r"));
  bench.RunFor(pc::Seconds(10));
  EXPECT_EQ(bench.program().ring_ends().back(), last_ring);  // no ring after it
  EXPECT_FALSE(bench.program().ri());
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::OnHook);
  const std::size_t from = bench.program().transcript().size();
  support::Peer next = Ringing();
  EXPECT_EQ(bench.program().TranscriptFrom(from).substr(0, 5), "RING ");
}

// The answer text reaches the caller at the answer, ahead of everything the computer sends, and
// never the computer; under telnet it is data as well, its FFh doubled on the wire.
TEST_F(ExchangeSysopTest, TheAnswerTextComesFirstAtTheAnswerAndNeverReachesTheProgram) {
  struct Case {
    host::TelnetMode mode;
    std::string wire;  // what the caller reads after the telnet offers, if any
  };
  const Case cases[] = {
      {host::TelnetMode::Off, "Welcome \xff!\r\nhi"},
      {host::TelnetMode::On, "Welcome \xff\xff!\r\nhi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode == host::TelnetMode::On ? "telnet" : "raw");
    support::ExchangeBench run;
    host::ExchangeSettings settings;
    settings.telnet = c.mode;
    settings.listen = host::ListenAddress{};
    settings.answer_text = "Welcome \xff!\r\n";
    ASSERT_EQ(run.Open(std::move(settings)), "");
    support::Peer caller = support::ConnectTcp(run.exchange().listen_port());
    ASSERT_TRUE(run.Run([&] { return !run.program().ring_ends().empty(); }));
    EXPECT_EQ(caller.Drain(), "");  // nothing before the answer
    run.program().SetHook(true);
    ASSERT_TRUE(run.RunUntilHeard(kUp));
    run.program().Send("hi");
    std::string got;
    run.Run([&] {
      got += caller.Drain();
      return got.size() >= c.wire.size() && got.ends_with("hi");
    });
    // The offers of a telnet server come first, each IAC and a verb and an option.
    if (c.mode == host::TelnetMode::On) {
      ASSERT_GE(got.size(), c.wire.size());
      const std::string offers = got.substr(0, got.size() - c.wire.size());
      EXPECT_EQ(offers.size() % 3, 0u);
      EXPECT_EQ(offers.substr(0, 1), "\xff");
      got.erase(0, offers.size());
    }
    EXPECT_EQ(got, c.wire);
    EXPECT_EQ(run.program().received().find("Welcome"), std::string::npos);
  }
}

// ---- telnet callers under auto ----

TEST_F(ExchangeSysopTest, AnIncomingCallUnderAutoIsGreetedAsATelnetServerGreets) {
  Open([](host::ExchangeSettings& s) { s.telnet = host::TelnetMode::Auto; });
  support::Peer caller = Ringing();
  EXPECT_EQ(caller.Drain(), "");
  bench.program().SetHook(true);
  ASSERT_TRUE(bench.RunUntilHeard(kUp));
  std::string offers;
  bench.Run([&] {
    offers += caller.Drain();
    return offers.size() >= 15;
  });
  // WILL BINARY, DO BINARY, WILL SGA, DO SGA, WILL ECHO.
  EXPECT_EQ(offers,
            std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01", 15));
  EXPECT_NE(bench.program().received().find(" telnet\r"), std::string::npos);
  // The caller's answers stay out of the data; its FFh doubled is one.
  const std::size_t from = bench.program().received().size();
  caller.Write(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03x\xff\xffy", 13));
  ASSERT_TRUE(bench.Run([&] { return bench.program().received().size() >= from + 3; }));
  EXPECT_EQ(bench.program().received().substr(from), "x\xffy");
}

TEST_F(ExchangeSysopTest, ACallerThatSpeaksRawFirstUnderAutoIsNotGreeted) {
  Open([](host::ExchangeSettings& s) { s.telnet = host::TelnetMode::Auto; });
  support::Peer caller = Call();
  caller.Write("hello\xff");
  ASSERT_TRUE(bench.Run([&] { return !bench.program().ring_ends().empty(); }));
  bench.program().SetHook(true);
  ASSERT_TRUE(bench.RunUntilHeard("hello\xff"));
  EXPECT_NE(bench.program().received().find(" raw\r"), std::string::npos);
  bench.program().Send("ok");
  std::string got;
  bench.Run([&] {
    got += caller.Drain();
    return got.size() >= 2;
  });
  EXPECT_EQ(got, "ok");
}

// A caller hangs up while its first ring is up and the next one calls at once: the end of that
// ring comes behind the GONE, never ahead of it, where the program would count it as a ring of
// a caller still there.
TEST_F(ExchangeSysopTest, TheRingOfACallerGoneEndsBehindItsGoneWhenTheNextCallsAtOnce) {
  Open();
  support::Peer first = Call();
  ASSERT_TRUE(bench.Run([&] { return bench.program().ri(); }));
  const std::size_t from = bench.program().transcript().size();
  first.Close();
  ASSERT_TRUE(
      bench.Run([&] { return bench.exchange().state() == ExchangeTransport::State::OnHook; }));
  support::Peer second = Call();
  ASSERT_TRUE(
      bench.Run([&] { return bench.exchange().state() == ExchangeTransport::State::Ringing; }));
  ASSERT_TRUE(bench.RunUntilHeard(kRingMark + "RING ", from));
  bench.RunFor(pc::Milliseconds(30));  // into the second caller's first ring, not to its end
  EXPECT_EQ(bench.program().TranscriptFrom(from),
            "GONE\r" + kRingMark + "RING " + AddressOf(second) + "\r");
}

// ---- the line kept busy by the program ----

TEST_F(ExchangeSysopTest, TheProgramsBusyWordTurnsCallersAwayUntilItsFreeWord) {
  Open([](host::ExchangeSettings& s) { s.busy_text = "busy\r\n"; });
  bench.program().Send("BUSY\r");
  ASSERT_TRUE(bench.Run([&] { return bench.exchange().kept_busy(); }));
  for (int i = 0; i < 3; ++i) {
    support::Peer caller = Call();
    bool ended = false;
    EXPECT_EQ(ReadToEnd(caller, ended), "busy\r\n");
    EXPECT_TRUE(ended);
  }
  bench.RunFor(pc::Milliseconds(100));
  EXPECT_EQ(bench.program().transcript(), "");  // not a ring, not a word
  bench.program().Send("FREE\r");
  ASSERT_TRUE(bench.Run([&] { return !bench.exchange().kept_busy(); }));
  support::Peer caller = Ringing();
  EXPECT_EQ(bench.program().transcript().substr(0, 5), "RING ");
}

// BUSY while a caller rings: it gets the busy text, the program GONE, and the ringing stops.
TEST_F(ExchangeSysopTest, TheProgramsBusyWordTurnsARingingCallerAway) {
  Open([](host::ExchangeSettings& s) { s.busy_text = "busy\r\n"; });
  support::Peer caller = Ringing();
  const std::size_t from = bench.program().transcript().size();
  bench.program().Send("BUSY\r");
  bool ended = false;
  EXPECT_EQ(ReadToEnd(caller, ended), "busy\r\n");
  EXPECT_TRUE(ended);
  ASSERT_TRUE(bench.RunUntilHeard("GONE\r", from));
  bench.RunFor(pc::Seconds(10));
  EXPECT_EQ(bench.program().TranscriptFrom(from), "GONE\r");
  EXPECT_FALSE(bench.program().ri());
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::OnHook);
  EXPECT_TRUE(LogLines().back().ends_with(" busy")) << LogLines().back();
}

// The word lasts until the hook moves; other bytes on-hook, and a word cut short, do nothing.
TEST_F(ExchangeSysopTest, TheBusyWordLastsUntilTheHookMovesAndOtherBytesDoNothing) {
  Open();
  bench.program().Send("BUS\rXBUSY\rFREEDOM\r" + std::string(40, 'B') + "\r");
  ASSERT_TRUE(bench.Run([&] { return bench.program().all_sent(); }));
  bench.RunFor(pc::Milliseconds(10));
  EXPECT_FALSE(bench.exchange().kept_busy());
  bench.program().Send("BUSY\r\n");
  ASSERT_TRUE(bench.Run([&] { return bench.exchange().kept_busy(); }));
  bench.program().SetHook(true);
  bench.RunFor(pc::Milliseconds(10));
  bench.program().SetHook(false);
  bench.RunFor(pc::Milliseconds(10));
  EXPECT_FALSE(bench.exchange().kept_busy());
  support::Peer caller = Ringing();
  EXPECT_EQ(bench.program().transcript().substr(0, 5), "RING ");
}

// ---- the limit and the hold ----

// Fifty callers from one address connect and drop at once, one after another: the first three
// ring (and are gone), every one after them is turned away without a ring. A minute after the
// first, a real caller rings and is answered.
TEST_F(ExchangeSysopTest, ABurstOfCallersBeyondTheLimitNeverRingsAndARealCallerDoesAfterIt) {
  Open([](host::ExchangeSettings& s) { s.call_limit = 3; });
  const pc::Nanos first = bench.now();
  for (std::size_t i = 0; i < 50; ++i) {
    {
      support::Peer bot = Call();
      ASSERT_TRUE(bot.open());
    }
    ASSERT_TRUE(RunUntilLogged(i + 1)) << i;
  }
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 50u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].ends_with(i < 3 ? " gone" : " limit"));
  }
  bench.RunFor(pc::Milliseconds(100));  // what the exchange said has crossed the line
  EXPECT_EQ(RingLines(), 3u) << ::testing::PrintToString(bench.program().transcript());
  bench.RunFor(pc::Seconds(60) - (bench.now() - first));
  const std::size_t from = bench.program().transcript().size();
  support::Peer caller = Answered();
  const std::string heard = bench.program().TranscriptFrom(from);
  EXPECT_EQ(heard.substr(0, 5), "RING ");
  EXPECT_NE(heard.find("CONNECT "), std::string::npos);
}

// Callers over the limit use nothing up: once the minute of the first calls has passed, the
// address may ring again as often as the limit says.
TEST_F(ExchangeSysopTest, TheLimitCountsTheCallsThatRangInAnyMinute) {
  Open([](host::ExchangeSettings& s) { s.call_limit = 2; });
  const auto call_and_drop = [&](std::size_t logged) {
    { support::Peer bot = Call(); }
    EXPECT_TRUE(RunUntilLogged(logged));
    return LogLines().back().substr(LogLines().back().rfind(' ') + 1);
  };
  EXPECT_EQ(call_and_drop(1), "gone");
  bench.RunFor(pc::Seconds(30));
  EXPECT_EQ(call_and_drop(2), "gone");
  EXPECT_EQ(call_and_drop(3), "limit");
  bench.RunFor(pc::Seconds(31));  // the first call's minute is over, not the second's
  EXPECT_EQ(call_and_drop(4), "gone");
  EXPECT_EQ(call_and_drop(5), "limit");
}

TEST_F(ExchangeSysopTest, AfterACallTheLineStaysBusyForTheHold) {
  Open([](host::ExchangeSettings& s) {
    s.hold = pc::Seconds(5);
    s.busy_text = "held\r\n";
  });
  {
    support::Peer caller = Answered();
    bench.program().SetHook(false);
  }
  const pc::Nanos ended = bench.now();
  bench.RunFor(pc::Seconds(1));
  support::Peer early = Call();
  bool hung_up = false;
  EXPECT_EQ(ReadToEnd(early, hung_up), "held\r\n");
  EXPECT_TRUE(hung_up);
  bench.RunFor(pc::Seconds(5) - (bench.now() - ended) - pc::Milliseconds(50));
  support::Peer still = Call();
  EXPECT_EQ(ReadToEnd(still, hung_up), "held\r\n");
  bench.RunFor(pc::Milliseconds(100));
  const std::size_t from = bench.program().transcript().size();
  support::Peer next = Ringing();
  EXPECT_EQ(bench.program().TranscriptFrom(from).substr(0, 5), "RING ");
}

// A caller that gave up before the answer was no call: no hold follows it.
TEST_F(ExchangeSysopTest, NoHoldFollowsACallerWhoGaveUpBeforeTheAnswer) {
  Open([](host::ExchangeSettings& s) { s.hold = pc::Seconds(60); });
  { support::Peer caller = Ringing(); }
  ASSERT_TRUE(bench.RunUntilHeard("GONE\r"));
  const std::size_t from = bench.program().transcript().size();
  support::Peer next = Ringing();
  EXPECT_EQ(bench.program().TranscriptFrom(from).substr(0, 5), "RING ");
}

// ---- the call log ----

// The fields of a line: time, direction, peer, seconds, bytes from and to the peer, the end.
struct Logged {
  std::string time, direction, peer, seconds, from, to, end;
};

Logged Fields(const std::string& line) {
  Logged f;
  std::size_t at = 0;
  for (std::string* field : {&f.time, &f.direction, &f.peer, &f.seconds, &f.from, &f.to}) {
    const std::size_t space = line.find(' ', at);
    *field = line.substr(at, space - at);
    at = space == std::string::npos ? line.size() : space + 1;
  }
  f.end = line.substr(at);
  return f;
}

TEST_F(ExchangeSysopTest, TheLogSaysOfAnAnsweredCallWhoHungUpAndTheBytesEachWay) {
  Open();
  std::string address;
  {
    support::Peer caller = Answered();
    address = AddressOf(caller);
    caller.Write("hello");
    ASSERT_TRUE(bench.RunUntilHeard("hello"));
    bench.program().Send("hi!");
    std::string got;
    bench.Run([&] {
      got += caller.Drain();
      return got.size() >= 3;
    });
    bench.RunFor(pc::Seconds(2));
  }
  ASSERT_TRUE(RunUntilLogged(1));
  const Logged remote = Fields(LogLines()[0]);
  EXPECT_EQ(remote.time, "2027-01-03T15:38:08Z");
  EXPECT_EQ(remote.direction, "in");
  EXPECT_EQ(remote.peer, address);
  EXPECT_EQ(remote.from, "5");
  EXPECT_EQ(remote.to, "3");
  EXPECT_EQ(remote.end, "answered hangup=remote");
  EXPECT_GE(std::stod(remote.seconds), 2.0);
  EXPECT_LT(std::stod(remote.seconds), 4.0);

  bench.program().SetHook(false);
  bench.RunFor(pc::Milliseconds(10));
  {
    support::Peer caller = Answered();
    bench.program().SetHook(false);
  }
  ASSERT_TRUE(RunUntilLogged(2));
  EXPECT_EQ(Fields(LogLines()[1]).end, "answered hangup=modem");
  EXPECT_EQ(LogLines().size(), 2u);  // one line a call
}

// Every way an incoming call ends that is not an answer, one line each.
TEST_F(ExchangeSysopTest, TheLogSaysOfEachCallerThatWasNotAnswered) {
  Open([](host::ExchangeSettings& s) { s.call_limit = 2; });
  support::Peer ringing = Ringing();  // later: no-answer
  { support::Peer busy = Call(); }    // busy, while the first rings
  ASSERT_TRUE(RunUntilLogged(1));
  bool ended = false;
  ReadToEnd(ringing, ended);  // rung until the exchange gave up
  ASSERT_TRUE(RunUntilLogged(2));
  { support::Peer gone = Ringing(); }  // gone; the second call of the minute
  ASSERT_TRUE(RunUntilLogged(3));
  { support::Peer over = Call(); }  // the third of the minute
  ASSERT_TRUE(RunUntilLogged(4));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  const char* const ends[] = {"busy", "no-answer", "gone", "limit"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i]);
    const Logged f = Fields(lines[i]);
    EXPECT_EQ(f.direction, "in");
    EXPECT_EQ(f.end, ends[i]);
    EXPECT_EQ(f.from, "0");
    EXPECT_EQ(f.to, "0");
  }
  EXPECT_EQ(Fields(lines[0]).seconds, "0.0");
  EXPECT_GE(std::stod(Fields(lines[1]).seconds), 55.0);
}

// Calls out: answered, refused (busy), a dial string that names nothing, and a dial the modem
// hangs up on before it has an outcome.
TEST_F(ExchangeSysopTest, TheLogSaysOfEachCallOut) {
  support::HeldResolver resolver;
  Open([&](host::ExchangeSettings& s) { s.resolve = resolver.function(); });
  std::uint16_t port = 0;
  const int listener = support::ListenOnLoopback(port, true);
  const std::string there = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(bench.Dial(there).find(kUp), std::string::npos);
  bench.program().Send("abc");
  ASSERT_TRUE(bench.Run([&] { return bench.program().all_sent(); }));
  bench.RunFor(pc::Milliseconds(50));
  bench.program().SetHook(false);
  ASSERT_TRUE(RunUntilLogged(1));
  close(listener);  // refused from now on
  bench.RunFor(pc::Milliseconds(10));
  bench.Dial(there);
  bench.program().SetHook(false);
  ASSERT_TRUE(RunUntilLogged(2));
  bench.RunFor(pc::Milliseconds(10));
  bench.Dial("not a number!");
  bench.program().SetHook(false);
  ASSERT_TRUE(RunUntilLogged(3));
  bench.RunFor(pc::Milliseconds(10));
  bench.program().SetHook(true);
  bench.program().Send("bbs.test:23\r");
  ASSERT_TRUE(bench.RunUntilHeard("DIALING bbs.test:23"));
  resolver.AwaitAsked(1);
  bench.program().SetHook(false);
  ASSERT_TRUE(RunUntilLogged(4));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  const Logged answered = Fields(lines[0]);
  EXPECT_EQ(answered.direction, "out");
  EXPECT_EQ(answered.peer, there);
  EXPECT_EQ(answered.from, "0");
  EXPECT_EQ(answered.to, "3");
  EXPECT_EQ(answered.end, "answered hangup=modem");
  EXPECT_EQ(Fields(lines[1]).peer, there);
  EXPECT_EQ(Fields(lines[1]).end, "busy");
  EXPECT_EQ(Fields(lines[2]).peer, "not_a_number!");
  EXPECT_EQ(Fields(lines[2]).end, "no-carrier");
  EXPECT_EQ(Fields(lines[3]).peer, "bbs.test:23");
  EXPECT_EQ(Fields(lines[3]).end, "abandoned");
}

TEST(ExchangeSysopOpen, ACallLogThatCannotBeOpenedIsAnErrorAtOpen) {
  support::ExchangeBench bench;
  host::ExchangeSettings settings;
  settings.call_log = "/nonexistent-dir/calls.log";
  EXPECT_EQ(bench.Open(std::move(settings)),
            "exchange: call log /nonexistent-dir/calls.log: No such file or directory");
}

}  // namespace
