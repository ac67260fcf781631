// The modem's line kept busy, and callers that cost the computer nothing, in virtual time on the
// scripted exchange: ATH1 and the computer's DTR down (under &D2 and &D3) make the modem tell the
// exchange BUSY on-hook, so that callers are turned away without a RING; H0 and DTR up free the
// line again. A caller who hangs up during a ring brings no RING with the end of that ring, and
// one who hangs up as the modem answers ends the answer at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hayes_session.h"
#include "platform/runtime/exchange_words.h"

namespace {

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;
using pc::Milliseconds;
using pc::Nanos;
using pc::Seconds;
using Words = std::vector<std::string>;

const std::string kRing = Word("RING");

// The busy line's words, defined once for the program and the exchange, are the ones the
// scripted exchange and the exchange's own tests take as literals.
TEST(HayesBusy, TheWordsOfTheOneDefinitionAreTheLinesBusyAndFree) {
  EXPECT_EQ(rt::exchange::kLineBusyWord, "BUSY");
  EXPECT_EQ(rt::exchange::kLineFreeWord, "FREE");
  EXPECT_EQ(rt::exchange::LineBusyWord(true), "BUSY");
  EXPECT_EQ(rt::exchange::LineBusyWord(false), "FREE");
}

TEST(HayesBusy, AtH1TurnsCallersAwayUntilH0) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0H1\r");
  r.m.exchange.RingAt(Milliseconds(500));
  r.m.exchange.RingAt(Milliseconds(900));
  r.m.Type(Milliseconds(1000), "ATH0\r");
  r.m.exchange.RingAt(Milliseconds(1500));
  r.Until(Seconds(3));
  EXPECT_EQ(r.m.exchange.turned_away(), 2);
  EXPECT_EQ(r.m.exchange.words(), (Words{"BUSY", "FREE"}));
  EXPECT_EQ(r.replies(), kOk + kOk + kRing);  // ATH1, ATH0, then the third caller's ring
  EXPECT_TRUE(r.Shown("Line busy"));
  EXPECT_TRUE(r.Shown("Line free"));
}

// A dial, an answer and ATZ take the line out of the busy state too; the line after the dial
// is free without a word, as the exchange forgets BUSY when the hook moves.
TEST(HayesBusy, AnyUseOfTheLineEndsH1) {
  struct Case {
    const char* name;
    std::string lines;
    Words words;
    bool busy_at_end;
  };
  const Case cases[] = {
      {"Z", "ATH1\rATZ\r", {"BUSY", "FREE"}, false},
      {"D", "ATH1\rATD5551234;\rATH\r", {"BUSY"}, false},
      {"H1 twice", "ATH1\rATH1\r", {"BUSY"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session r;
    r.m.Type(Milliseconds(10), c.lines);
    r.Until(Seconds(2));
    EXPECT_EQ(r.m.exchange.words(), c.words);
    EXPECT_EQ(r.m.exchange.kept_busy(), c.busy_at_end);
  }
}

// The computer's DTR down for two seconds: under &D2 and &D3 callers get a busy line meanwhile
// and the computer no RING; under &D0 and &D1 the line rings as before.
TEST(HayesBusy, TheComputersDtrDownKeepsTheLineBusyUnderAmpersandD2AndD3) {
  struct Case {
    const char* setting;
    bool busy;
  };
  const Case cases[] = {{"&D0", false}, {"&D1", false}, {"&D2", true}, {"&D3", true}};
  const std::string one_ring = kOk + kRing;
  const std::string two_rings = one_ring + kRing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Session r;
    r.m.computer.set_dsr(true);
    r.m.Type(Milliseconds(10), std::string("ATE0") + c.setting + "\r");
    r.m.computer.At(Milliseconds(500), [&] { r.m.computer.set_dsr(false); });
    r.m.exchange.RingAt(Milliseconds(1000));
    r.m.computer.At(Milliseconds(1200), [&] { r.m.exchange.GiveUpSilently(); });
    r.m.computer.At(Milliseconds(2500), [&] { r.m.computer.set_dsr(true); });
    r.m.exchange.RingAt(Milliseconds(3000));
    r.Until(Seconds(4));
    EXPECT_EQ(r.m.exchange.turned_away(), c.busy ? 1 : 0);
    EXPECT_EQ(r.m.exchange.words(), (c.busy ? Words{"BUSY", "FREE"} : Words{}));
    // The second caller rings in every case; the first only where the line was not busy.
    EXPECT_EQ(r.replies(), c.busy ? one_ring : two_rings);
  }
}

// A BBS that hangs up by dropping DTR and keeps it down while it resets: the line is busy from
// the hang-up on, and rings again once DTR is back.
TEST(HayesBusy, AComputerThatHangsUpWithDtrKeepsTheLineBusyUntilDtrIsBack) {
  Session r;
  r.m.computer.set_dsr(true);
  r.m.Type(Milliseconds(10), "ATE0S0=1\r");
  r.m.exchange.RingAt(Milliseconds(100));
  Nanos hung_up = 0;
  r.m.exchange.OnConnected([&] {
    hung_up = r.m.rig.machine.clock().Now() + Milliseconds(500);
    r.m.computer.At(hung_up, [&] { r.m.computer.set_dsr(false); });
    r.m.exchange.RingAt(hung_up + Milliseconds(100));
    r.m.computer.At(hung_up + Seconds(3), [&] { r.m.computer.set_dsr(true); });
    r.m.exchange.RingAt(hung_up + Seconds(4));
  });
  r.Until(Seconds(8));
  EXPECT_EQ(r.m.exchange.turned_away(), 1);
  EXPECT_EQ(r.m.exchange.words(), (Words{"BUSY", "FREE"}));
  ASSERT_EQ(r.m.exchange.off_hook_times().size(), 3u);  // the open, the answer, the second
  EXPECT_GT(r.m.exchange.off_hook_times()[2], hung_up + Seconds(4));
}

// The caller hangs up while its second ring is up: the exchange says GONE and ends that ring
// after it. With S0=2 the end of that ring would have answered a caller no longer there.
TEST(HayesBusy, ARingThatEndsBecauseTheCallerLeftIsNoRing) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S0=2\r");
  r.m.exchange.RingAt(Milliseconds(100));
  r.m.exchange.HangUpWhileRingingAt(Milliseconds(5000));  // the second pulse: 4.15 to 6.15 s
  r.m.Type(Milliseconds(7000), "ATS1?\r");
  r.Until(Seconds(8));
  EXPECT_EQ(r.replies(), kOk + kRing + "\r\n000\r\n" + kOk);
  EXPECT_EQ(r.m.exchange.off_hook_times().size(), 1u);  // the open; no answer
  EXPECT_TRUE(r.Shown("gave up"));
}

// The caller and the answer cross: the modem hears GONE instead of CONNECT and is on-hook again
// at once, not after S7's fifty seconds.
TEST(HayesBusy, ACallerWhoLeavesAsTheModemAnswersEndsTheAnswerAtOnce) {
  Session r;
  r.m.Type(Milliseconds(10), "ATE0S0=1\r");
  r.m.exchange.LeaveAtTheAnswer();
  r.m.exchange.RingAt(Milliseconds(100));
  r.m.exchange.RingAt(Milliseconds(1000));
  r.Until(Seconds(3));
  // The second caller stays; the key at the end hangs up on it.
  EXPECT_EQ(r.replies(),
            kOk + kRing + Word("NO CARRIER") + kRing + Word("CONNECT 57600") + Word("NO CARRIER"));
  ASSERT_GE(r.m.exchange.on_hook_times().size(), 2u);
  EXPECT_LT(r.m.exchange.on_hook_times()[1], Milliseconds(300));
  EXPECT_TRUE(r.Shown("the caller hung up"));
}

}  // namespace
