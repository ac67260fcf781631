// The modem program on a pair of ports other than its first: the computer on COM3, the line on
// COM4, with the scripted computer and exchange there and nothing attached to COM1 or COM2. The
// modem is the same on either pair, and the first pair is left as the machine started it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "programs/hayes/hayes.h"
#include "serial/port_table.h"
#include "support/modem_rig.h"
#include "support/program_rig.h"
#include "support/scripted_exchange.h"
#include "support/scripted_peer.h"

namespace {

using pc::Milliseconds;
using pc::Seconds;

std::string Word(const std::string& w) { return "\r\n" + w + "\r\n"; }

// The modem rig's wiring on COM3 and COM4.
struct OtherPair {
  OtherPair() : rig(Config(&store)), computer(rig.peer(3)), exchange(rig.machine, rig.peer(4)) {
    computer.set_cts(true);
  }
  static support::ProgramRigConfig Config(support::MemoryProfileStore* store) {
    support::ProgramRigConfig c;
    c.runtime.profile_store = store;
    c.peers = {3, 4};
    return c;
  }
  int Until(pc::Nanos key_at) {
    rig.PressAt(key_at);
    return rig.Run([](rt::Runtime& r) { return hayes::RunHayes(r, hayes::Wiring(57600, {3, 4})); });
  }
  bool Shown(const std::string& text) const {
    return rig.shown().text().find(text) != std::string::npos;
  }

  support::MemoryProfileStore store;
  support::ProgramRig rig;
  support::ScriptedPeer& computer;
  support::ScriptedExchange exchange;
};

TEST(HayesPortPair, OnCom3AndCom4TheModemDialsAndCarriesTheCallBothWays) {
  OtherPair r;
  r.computer.SendAt(Milliseconds(10), "ATE0\rATI3\rATDT5551234\r");
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  r.exchange.OnConnected([&] {
    r.exchange.RemoteSendAt(r.rig.machine.clock().Now() + Milliseconds(5), data);
    r.computer.SendAt(r.rig.machine.clock().Now() + Milliseconds(50), data);
  });
  EXPECT_EQ(r.Until(Seconds(2)), 0);
  EXPECT_EQ(r.computer.received_bytes(),
            "ATE0\r" + Word("OK") + Word("COM3 57600 BIT/S 8N1, LINE ON COM4 115200 BIT/S") +
                Word("OK") + Word("CONNECT 57600") + data + Word("NO CARRIER"));
  EXPECT_EQ(r.exchange.dialled(), std::vector<std::string>{"5551234"});
  EXPECT_EQ(r.exchange.from_program(), data);
  EXPECT_TRUE(r.Shown("Ready: COM3 at 57600 bit/s, line on COM4; factory settings"));
  EXPECT_TRUE(r.Shown("256 bytes sent, 256 received"));
  // The first pair was never set up: the modem installs its callbacks before it opens a port.
  for (const std::uint16_t port : {std::uint16_t{1}, std::uint16_t{2}}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(serial::PortTable[port].ModemProc, nullptr);
    EXPECT_EQ(serial::PortTable[port].ErrorProc, nullptr);
  }
}

// The rings are counted on COM4, the line port's events, and the second answers.
TEST(HayesPortPair, OnCom4TheRingsAreCountedAndTheSecondAnswers) {
  OtherPair r;
  r.computer.SendAt(Milliseconds(10), "ATE0S0=2\r");
  r.exchange.RingAt(Milliseconds(100), "198.51.100.9:40000");
  EXPECT_EQ(r.Until(Seconds(10)), 0);
  EXPECT_EQ(r.computer.received_bytes(), "ATE0S0=2\r" + Word("OK") + Word("RING") + Word("RING") +
                                             Word("CONNECT 57600") + Word("NO CARRIER"));
  EXPECT_TRUE(r.Shown("Answered: connected to 198.51.100.9:40000 (raw)"));
}

}  // namespace
