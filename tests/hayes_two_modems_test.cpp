// Two modems in one PC, in virtual time: one on COM1/COM2, one on COM3/COM4, each with a scripted
// computer and a scripted exchange of its own. They share nothing but the console and the loop:
// each carries its own call at once with every byte of it, keeps its own saved profile, and
// names itself on each console line; the key ends both.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/hayes/hayes.h"
#include "support/block_bytes.h"
#include "support/modem_rig.h"
#include "support/program_rig.h"
#include "support/scripted_exchange.h"
#include "support/scripted_peer.h"

namespace {

using pc::Milliseconds;
using pc::Seconds;

std::string Word(const std::string& w) { return "\r\n" + w + "\r\n"; }

struct TwoModems {
  TwoModems()
      : rig(Config(stores)),
        computers{&rig.peer(1), &rig.peer(3)},
        exchanges{support::ScriptedExchange(rig.machine, rig.peer(2)),
                  support::ScriptedExchange(rig.machine, rig.peer(4))} {
    for (support::ScriptedPeer* computer : computers) computer->set_cts(true);
  }
  static support::ProgramRigConfig Config(std::array<support::MemoryProfileStore, 2>& stores) {
    support::ProgramRigConfig c;
    c.runtime.profile_store = stores.data();
    c.runtime.more_profile_stores = {&stores.back()};
    c.peers = {1, 2, 3, 4};
    return c;
  }
  int Until(pc::Nanos key_at) {
    rig.PressAt(key_at);
    const std::vector<hayes::Wiring> wirings{hayes::Wiring(57600, {1, 2}),
                                             hayes::Wiring(57600, {3, 4})};
    return rig.Run([&](rt::Runtime& r) { return hayes::RunHayesModems(r, wirings); });
  }
  std::string Console() const { return rig.shown().text(); }
  bool Shown(const std::string& text) const { return Console().find(text) != std::string::npos; }

  std::array<support::MemoryProfileStore, 2> stores;
  support::ProgramRig rig;
  std::array<support::ScriptedPeer*, 2> computers;
  std::array<support::ScriptedExchange, 2> exchanges;
};

TEST(HayesTwoModems, EachCarriesItsOwnCallAtOnceEveryByteBothWaysAtFullRate) {
  TwoModems r;
  constexpr std::size_t kBytes = 4096;
  const std::array<std::string, 2> to_computer{support::BlockBytes(kBytes, 1),
                                               support::BlockBytes(kBytes, 2)};
  const std::array<std::string, 2> to_remote{support::BlockBytes(kBytes, 3),
                                             support::BlockBytes(kBytes, 4)};
  const std::array<std::string, 2> numbers{"5551111", "5552222"};
  for (std::size_t i = 0; i < 2; ++i) {
    r.computers[i]->SendAt(Milliseconds(10), "ATE0\rATDT" + numbers[i] + "\r");
    r.exchanges[i].OnConnected([&r, &to_computer, &to_remote, i] {
      // Both ways at once, each side as fast as its line goes.
      const pc::Nanos now = r.rig.machine.clock().Now();
      r.exchanges[i].RemoteSendAt(now + Milliseconds(1), to_computer[i]);
      r.computers[i]->SendAt(now + Milliseconds(1), to_remote[i]);
    });
  }
  EXPECT_EQ(r.Until(Seconds(3)), 0);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.exchanges[i].dialled(), std::vector<std::string>{numbers[i]});
    EXPECT_EQ(r.computers[i]->received_bytes(),
              "ATE0\r" + Word("OK") + Word("CONNECT 57600") + to_computer[i] + Word("NO CARRIER"));
    EXPECT_EQ(r.exchanges[i].from_program(), to_remote[i]);
  }
  EXPECT_TRUE(r.Shown("COM1/COM2: Dialling 5551111"));
  EXPECT_TRUE(r.Shown("COM3/COM4: Dialling 5552222"));
  for (const std::string name : {"COM1/COM2: ", "COM3/COM4: "}) {
    const std::size_t ended =
        r.Console().find(name + "Call with 192.0.2.7:23 (raw) ended by a key");
    ASSERT_NE(ended, std::string::npos) << name;
    const std::string line = r.Console().substr(ended, r.Console().find('\r', ended) - ended);
    EXPECT_TRUE(line.ends_with(", 4096 bytes sent, 4096 received")) << line;
  }
}

// Every line of the console begins with its modem's name, and a line one modem had begun that
// the other's cuts into is ended first: the dialogue typed on both at once.
TEST(HayesTwoModems, EveryConsoleLineNamesItsModem) {
  TwoModems r;
  r.computers[0]->SendAt(Milliseconds(10), "ATI3\r");
  r.computers[1]->SendAt(Milliseconds(10), "ATS0?\r");
  EXPECT_EQ(r.Until(Seconds(1)), 0);
  const std::string console = r.Console();
  std::size_t start = 0;
  std::array<std::string, 2> typed;
  std::array<std::vector<std::string>, 2> replies;
  while (start < console.size()) {
    const std::size_t end = console.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << console.substr(start);
    const std::string line = console.substr(start, end - start);
    start = end + 2;
    const bool first = line.starts_with("COM1/COM2: ");
    ASSERT_TRUE(first || line.starts_with("COM3/COM4: ")) << line;
    replies[first ? 0 : 1].push_back(line.substr(11));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& lines = replies[i];
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Opening ports... Ports opened.");
    EXPECT_EQ(lines.back(), "Ports closed.");
    for (const std::string& line : lines) typed[i] += line + "|";
  }
  // The echo may come in pieces, each on a line of its own; the replies are whole lines.
  EXPECT_NE(typed[0].find("|COM1 57600 BIT/S 8N1, LINE ON COM2 115200 BIT/S|OK|"),
            std::string::npos)
      << typed[0];
  EXPECT_NE(typed[1].find("|000|OK|"), std::string::npos) << typed[1];
  EXPECT_TRUE(r.Shown("COM1/COM2: Ready: COM1 at 57600 bit/s, line on COM2; factory settings"));
  EXPECT_TRUE(r.Shown("COM3/COM4: Ready: COM3 at 57600 bit/s, line on COM4; factory settings"));
}

// A deadline of the second modem's alone wakes the loop on time while the first has none, and
// the machine idles meanwhile: the wait is on the earliest deadline of them all. The second
// dials a number that never answers, and S7 ends the wait for the carrier.
TEST(HayesTwoModems, TheSecondModemsDeadlineWakesTheLoopThatIdlesMeanwhile) {
  TwoModems r;
  support::ScriptedExchange::Outcome silent;
  silent.kind = support::ScriptedExchange::Outcome::Kind::Silent;
  r.exchanges[1].Script("5553333", silent);
  const pc::Nanos typed = Milliseconds(10);
  r.computers[1]->SendAt(typed, "ATE0S7=3\rATDT5553333\r");
  std::uint64_t idle_at_1s = 0;
  std::uint64_t idle_at_2s = 0;
  r.computers[1]->At(Seconds(1), [&] { idle_at_1s = r.rig.runtime.idle_waits(); });
  r.computers[1]->At(Seconds(2), [&] { idle_at_2s = r.rig.runtime.idle_waits(); });
  EXPECT_EQ(r.Until(Seconds(5)), 0);
  EXPECT_GT(idle_at_2s, idle_at_1s) << "the loop spun while both modems waited";
  EXPECT_EQ(r.computers[1]->received_bytes(), "ATE0S7=3\r" + Word("OK") + Word("NO ANSWER"));
  // NO CARRIER's last byte: S7 after the dial's CR, give or take the frames around it.
  const pc::Nanos said = r.computers[1]->received().back().time;
  EXPECT_GT(said, Seconds(3));
  EXPECT_LT(said, Seconds(3) + Milliseconds(100));
  EXPECT_EQ(r.computers[0]->received_bytes(), "");
}

// &W on the second modem saves in the second profile; the next run each modem starts with its
// own, and ATZ loads it again.
TEST(HayesTwoModems, EachKeepsItsOwnSavedProfile) {
  std::array<std::vector<std::uint8_t>, 2> saved;
  {
    TwoModems r;
    r.computers[1]->SendAt(Milliseconds(10), "ATS0=3&W\r");
    EXPECT_EQ(r.Until(Seconds(1)), 0);
    EXPECT_EQ(r.stores[0].saves, 0);
    EXPECT_EQ(r.stores[1].saves, 1);
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(r.stores[1].Load(bytes));
    saved[1] = bytes;
  }
  TwoModems r;
  r.stores[1].Put(saved[1]);
  r.computers[0]->SendAt(Milliseconds(10), "ATE0S0?\r");
  r.computers[1]->SendAt(Milliseconds(10), "ATE0S0=0Z\rATS0?\r");
  EXPECT_EQ(r.Until(Seconds(1)), 0);
  EXPECT_EQ(r.computers[0]->received_bytes(), "ATE0S0?\r" + Word("000") + Word("OK"));
  EXPECT_EQ(r.computers[1]->received_bytes(),
            "ATE0S0=0Z\r" + Word("OK") + "ATS0?\r" + Word("003") + Word("OK"));
  EXPECT_TRUE(r.Shown("COM1/COM2: Ready: COM1 at 57600 bit/s, line on COM2; factory settings"));
  EXPECT_TRUE(r.Shown("COM3/COM4: Ready: COM3 at 57600 bit/s, line on COM4; saved profile"));
}

}  // namespace
