// The init strings that BBS packages and diallers send, each as it came from its source, in
// virtual time: every line answers OK (in the result form the string chose) and leaves the
// settings the string asked for, where the modem models them. The init strings of minicom,
// wvdial, mgetty and Windows are in hayes_command_test. Then what the commands these strings
// brought in do: the factory profiles &F0 to &F2, &K1 and &K2 leaving the flow control, &K5 and
// &K6, and the profile a run without a file keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/run_profile.h"
#include "programs/hayes/hayes.h"
#include "programs/hayes/profile.h"
#include "support/modem_rig.h"

namespace {

using pc::Seconds;

int RunModem(rt::Runtime& runtime) { return hayes::RunHayes(runtime, {}); }

const std::string kOk = "\r\nOK\r\n";
const std::string kZero = "0\r";  // OK as a number, after V0
std::string Echo(const std::string& line) { return line + "\r"; }

std::string Dialogue(support::ModemRig& m, const std::string& lines) {
  m.Type(pc::Milliseconds(10), lines);
  m.rig.PressAt(Seconds(2));
  EXPECT_EQ(m.Run(RunModem), 0);
  return m.received();
}

// The settings line of &V ("E0 L2 M1 ..."), and S0 and S2 from its registers, after `lines`:
// a last line turns echo off and results to words, so E and V read E0 and V1 whatever came.
struct Settings {
  std::string flags;
  std::string s0;
  std::string s2;
};

Settings SettingsAfter(support::ModemRig& m, const std::string& lines, std::string* answers) {
  const std::string all = Dialogue(m, lines + "ATE0V1&V\r");
  Settings s;
  const std::size_t profile = all.find("ACTIVE PROFILE:\r\n");
  if (profile == std::string::npos) {
    *answers = all;
    return s;
  }
  // The text of &V comes framed: CR LF before it, and the line's echo before that if echo was on.
  const std::string echo = "ATE0V1&V\r";
  *answers = all.substr(0, profile >= 2 ? profile - 2 : profile);
  if (answers->ends_with(echo)) answers->resize(answers->size() - echo.size());
  const std::size_t flags = profile + 17;
  s.flags = all.substr(flags, all.find('\r', flags) - flags);
  const std::size_t s0 = all.find("S00:", profile);
  const std::size_t s2 = all.find("S02:", profile);
  if (s0 != std::string::npos) s.s0 = all.substr(s0 + 4, 3);
  if (s2 != std::string::npos) s.s2 = all.substr(s2 + 4, 3);
  return s;
}

const std::string kFactoryFlags = "E0 L2 M1 Q0 V1 X4 &C1 &D2 &K3 &S0";

struct InitStringCase {
  const char* name;
  std::string lines;    // as the package sends them, each ended by CR
  std::string answers;  // what the computer gets for them: echo, then the result
  std::string flags;    // &V's settings line afterwards, E0 and V1 forced
  std::string s0;
  std::string s2;
};

void PrintTo(const InitStringCase& c, std::ostream* os) { *os << c.name; }

class InitStrings : public ::testing::TestWithParam<InitStringCase> {};

TEST_P(InitStrings, AnswerOkAndLeaveTheirSettings) {
  const InitStringCase& c = GetParam();
  support::ModemRig m;
  std::string answers;
  const Settings s = SettingsAfter(m, c.lines, &answers);
  EXPECT_EQ(answers, c.answers);
  EXPECT_EQ(s.flags, c.flags);
  EXPECT_EQ(s.s0, c.s0);
  EXPECT_EQ(s.s2, c.s2);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InitStrings,
    ::testing::Values(
        // RemoteAccess or Maximus set up for a high-speed modem, as a sysop reported (issue 22).
        InitStringCase{"RemoteAccessHighSpeed", "AT&F1&B1&H1&R2&C1&D2X4S0=0M0\r",
                       Echo("AT&F1&B1&H1&R2&C1&D2X4S0=0M0") + kOk,
                       "E0 L2 M0 Q0 V1 X4 &C1 &D2 &K3 &S0", "000", "043"},
        // Auto-answer with error control and the high-speed modems' compression (issue 22).
        InitStringCase{"AutoAnswerErrorControl", "ATS0=1&M4&K1\r", Echo("ATS0=1&M4&K1") + kOk,
                       kFactoryFlags, "001", "043"},
        // The save many init strings end with (issue 22).
        InitStringCase{"SaveAtTheEnd", "AT&W\r", Echo("AT&W") + kOk, kFactoryFlags, "000", "043"},
        // Renegade's default init string and off-hook string (its modem configuration screen,
        // RENEGADE.NG, discmaster.textfiles.com); V alone is V0.
        InitStringCase{"Renegade", "at&f2q0v&c1&d2x4s0=0s2=1h0m1w2\ratm0h1\r",
                       Echo("at&f2q0v&c1&d2x4s0=0s2=1h0m1w2") + kZero + Echo("atm0h1") + kZero,
                       "E0 L2 M0 Q0 V1 X4 &C1 &D2 &K4 &S0", "000", "001"},
        // Telegard and the boards derived from it, as a modem maker's support note gave it
        // (TGARDETC in bnws0594.zip).
        InitStringCase{"Telegard", "AT&F&B1&H1&R2&A0&K3X4V0H0\r",
                       Echo("AT&F&B1&H1&R2&A0&K3X4V0H0") + kZero, kFactoryFlags, "000", "043"},
        // Telix's default (its manual, "Controlling the modem"): a reset, then the settings.
        InitStringCase{"Telix", "ATZ\rAT S7=45 S0=0 V1 X1\r",
                       Echo("ATZ") + kOk + Echo("AT S7=45 S0=0 V1 X1") + kOk,
                       "E0 L2 M1 Q0 V1 X1 &C1 &D2 &K3 &S0", "000", "043"},
        // What Telix's debugging hints add whether needed or not (TELIX.NG, "Debugging hints").
        InitStringCase{"TelixHints", "ATE0&C1&D2X4V1S0=0S7=45\r",
                       Echo("ATE0&C1&D2X4V1S0=0S7=45") + kOk, kFactoryFlags, "000", "043"},
        // Terminate's modem setup screen (its MODEMDIA.HLP).
        InitStringCase{"Terminate", "ATZ\rAT S7=45 S0=0 V1 X4\r",
                       Echo("ATZ") + kOk + Echo("AT S7=45 S0=0 V1 X4") + kOk, kFactoryFlags, "000",
                       "043"},
        // EazyBBS's example (its manual, MB_DATA:ModemInit); F1 is full duplex.
        InitStringCase{"EazyBbs", "ATS0=0S2=128S7=60B0E0F1V1X1Q0\r",
                       Echo("ATS0=0S2=128S7=60B0E0F1V1X1Q0") + kOk,
                       "E0 L2 M1 Q0 V1 X1 &C1 &D2 &K3 &S0", "000", "128"},
        // WhatsUp Gold's default modem initialization string (its help, modem preferences).
        InitStringCase{"WhatsUpGold", "ATE0Q0V1X4F1\r", Echo("ATE0Q0V1X4F1") + kOk, kFactoryFlags,
                       "000", "043"},
        // Worldgroup's init string cookbook, as built up step by step (yams/cookbook.txt).
        InitStringCase{"Worldgroup", "AT&FE0S0=0S2=255Q0V1\r", Echo("AT&FE0S0=0S2=255Q0V1") + kOk,
                       kFactoryFlags, "000", "255"},
        // Image BBS's start script for its modem emulator: the init string it had, and the one
        // it has (scripts/start-tcpser-user-port.sh).
        InitStringCase{"ImageBbs", "ATQ0H0E0V0S0=0X1&C1&D2&K3\rATE0V0S0=0X1S2=27\r",
                       Echo("ATQ0H0E0V0S0=0X1&C1&D2&K3") + kZero + kZero,
                       "E0 L2 M1 Q0 V1 X1 &C1 &D2 &K3 &S0", "000", "027"},
        // Synchronet's POTS driver: its default init, auto-answer and clean-up strings.
        InitStringCase{"SynchronetPots", "AT&F\rATS0=1\rATS0=0\r",
                       Echo("AT&F") + kOk + Echo("ATS0=1") + kOk + Echo("ATS0=0") + kOk,
                       kFactoryFlags, "000", "043"},
        // tip(1)'s entry for a high-speed modem in /etc/modems: reset, echo off, init.
        InitStringCase{"TipHighSpeed", "AT&F1\rATE0\rAT&B1&H1&R2&C1&D2\r",
                       Echo("AT&F1") + kOk + Echo("ATE0") + kOk + kOk, kFactoryFlags, "000", "043"},
        // The same with the software flow control profile and the settings that go with it.
        InitStringCase{"SoftwareFlowProfile", "AT&F2&H2&I2&R1\r", Echo("AT&F2&H2&I2&R1") + kOk,
                       "E0 L2 M1 Q0 V1 X4 &C1 &D2 &K4 &S0", "000", "043"}),
    [](const ::testing::TestParamInfo<InitStringCase>& tp) { return std::string(tp.param.name); });

// &Fn with each n: the factory settings, whatever was set before, with the flow control of
// the profile; there is no &F3.
TEST(HayesFactoryProfiles, EachLoadsTheFactorySettingsWithItsFlowControl) {
  struct Case {
    const char* command;
    std::string flags;
  };
  const Case cases[] = {
      {"&F", kFactoryFlags},
      {"&F0", kFactoryFlags},
      {"&F1", kFactoryFlags},
      {"&F2", "E0 L2 M1 Q0 V1 X4 &C1 &D2 &K4 &S0"},
  };
  for (const Case& c : cases) {
    support::ModemRig m;
    std::string answers;
    const std::string line = std::string("AT") + c.command;
    const Settings s = SettingsAfter(m, "ATX1M3&C0&D3&K0S0=2S2=50\r" + line + "\r", &answers);
    EXPECT_EQ(s.flags, c.flags) << c.command;
    EXPECT_EQ(s.s0, "000") << c.command;
    EXPECT_EQ(s.s2, "043") << c.command;
    std::string expected = Echo("ATX1M3&C0&D3&K0S0=2S2=50") + kOk;
    expected += Echo(line);
    expected += kOk;
    EXPECT_EQ(answers, expected) << c.command;
  }
  support::ModemRig m;
  std::string answers;
  const Settings s = SettingsAfter(m, "ATX1\rAT&F3\r", &answers);
  EXPECT_EQ(answers, Echo("ATX1") + kOk + Echo("AT&F3") + "\r\nERROR\r\n");
  EXPECT_EQ(s.flags, "E0 L2 M1 Q0 V1 X1 &C1 &D2 &K3 &S0");
}

// &K1 and &K2 choose the high-speed modems' compression: the flow control stays as it was,
// whichever it was. &K5 and &K6 are flow control of their own; &K7 is none.
TEST(HayesFlowCommands, CompressionLeavesTheFlowControlAndTheOthersSetIt) {
  struct Case {
    std::string lines;
    std::string flow;  // &V's &K afterwards
  };
  const Case cases[] = {
      {"AT&K1\r", "&K3"}, {"AT&K2\r", "&K3"}, {"AT&K4&K1\r", "&K4"}, {"AT&K0&K2\r", "&K0"},
      {"AT&K5\r", "&K5"}, {"AT&K6\r", "&K6"}, {"AT&K6&K1\r", "&K6"}, {"AT&K5\rAT&K7\r", "&K5"},
  };
  for (const Case& c : cases) {
    support::ModemRig m;
    std::string answers;
    const Settings s = SettingsAfter(m, c.lines, &answers);
    EXPECT_EQ(s.flags, "E0 L2 M1 Q0 V1 X4 &C1 &D2 " + c.flow + " &S0") << c.lines;
  }
}

// A profile with &K5 or &K6 is saved and loaded as it is; one with &K1 or &K2 (which are no
// flow control) or &K7 is no profile.
TEST(HayesFlowCommands, ProfileKeepsTheNewFlowControls) {
  for (hayes::FlowMode flow :
       {hayes::FlowMode::TransparentXonXoff, hayes::FlowMode::RtsCtsAndXonXoff}) {
    hayes::Configuration c;
    c.flow = flow;
    const std::optional<hayes::Configuration> back = hayes::DecodeProfile(hayes::EncodeProfile(c));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->flow, flow);
  }
  // The flow control's byte is the eleventh; the sum at the end is made again for it.
  const std::vector<std::uint8_t> factory = hayes::EncodeProfile(hayes::Configuration{});
  ASSERT_GT(factory.size(), 13u);
  for (unsigned flow : {1u, 2u, 7u}) {
    std::vector<std::uint8_t> bytes(factory.begin(), factory.end() - 2);
    bytes[11] = static_cast<std::uint8_t>(flow);
    unsigned a = 0;
    unsigned b = 0;
    for (std::uint8_t byte : bytes) {
      a = (a + byte) % 255;
      b = (b + a) % 255;
    }
    bytes.push_back(static_cast<std::uint8_t>(b));
    bytes.push_back(static_cast<std::uint8_t>(a));
    EXPECT_FALSE(hayes::DecodeProfile(bytes).has_value()) << flow;
  }
}

// What the run keeps without a --profile file: the last save, for the loads after it; the
// reporter told once, at the first save.
class KeptLines : public rt::Reporter {
 public:
  void Report(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(RunProfile, KeepsTheLastSaveAndSaysSoOnce) {
  KeptLines reporter;
  host::RunProfile store(&reporter);
  std::vector<std::uint8_t> bytes{9};
  EXPECT_FALSE(store.Load(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(reporter.lines.empty());
  const std::vector<std::uint8_t> first{1, 2, 3};
  const std::vector<std::uint8_t> second{4, 5};
  EXPECT_TRUE(store.Save(first));
  EXPECT_TRUE(store.Save(second));
  EXPECT_TRUE(store.Load(bytes));
  EXPECT_EQ(bytes, second);
  EXPECT_EQ(reporter.lines,
            std::vector<std::string>{"no --profile: the saved profile is kept until the program "
                                     "ends"});
  // What the program could not read is not replaced.
  store.Reject();
  EXPECT_FALSE(store.Save(first));
  EXPECT_TRUE(store.Load(bytes));
  EXPECT_EQ(bytes, second);
}

}  // namespace
