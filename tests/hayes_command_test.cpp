// The modem program's command mode in virtual time: the scripted computer types command lines on
// COM1 and reads what comes back; the scripted exchange on COM2 stays on-hook throughout. The
// expected bytes are literals, written from the Hayes conventions, not from the program's
// tables.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "programs/hayes/hayes.h"
#include "support/modem_rig.h"

namespace {

using pc::Milliseconds;
using pc::Seconds;

int RunModem(rt::Runtime& runtime) { return hayes::RunHayes(runtime, {}); }

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
std::string Info(const std::string& text) { return "\r\n" + text + "\r\n"; }

// Types `lines` at 10 ms, presses a key at `key_at`, runs, and gives what the computer got.
std::string Dialogue(support::ModemRig& m, const std::string& lines,
                     pc::Nanos key_at = Seconds(2)) {
  m.Type(Milliseconds(10), lines);
  m.rig.PressAt(key_at);
  EXPECT_EQ(m.Run(RunModem), 0);
  return m.received();
}

std::string Dialogue(const std::string& lines) {
  support::ModemRig m;
  return Dialogue(m, lines);
}

// What the computer gets for `lines` after a first line that turns the echo off.
std::string Answers(const std::string& lines) {
  const std::string all = Dialogue("ATE0\r" + lines);
  const std::string first = "ATE0\r" + kOk;
  EXPECT_EQ(all.substr(0, first.size()), first);
  return all.size() >= first.size() ? all.substr(first.size()) : all;
}

TEST(HayesCommand, AtGivesOkAfterItsEcho) { EXPECT_EQ(Dialogue("AT\r"), "AT\r" + kOk); }

struct LineCase {
  const char* name;
  std::string lines;
  std::string answers;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, ComputerGetsExactlyTheAnswers) {
  EXPECT_EQ(Answers(GetParam().lines), GetParam().answers);
}

const std::string k253Spaces(253, ' ');

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Lines,
    ::testing::Values(
        LineCase{"SmallLetters", "at\r", kOk}, LineCase{"MixedCase", "aT\rAt\r", kOk + kOk},
        LineCase{"BytesBeforeTheAtIgnored", "+++\x1b[2Jxyz AT\r", kOk},
        LineCase{"LineFeedAfterTheLineIgnored", "AT\r\nAT\r\n", kOk + kOk},
        LineCase{"SpacesBetweenCommands", "AT E0  V1 Q0\r", kOk},
        LineCase{"LongestLine", "AT" + k253Spaces + "\r", kOk},
        LineCase{"LineTooLongRunsNothing", "ATS7=30" + k253Spaces + "\rATS7?\r",
                 kError + Info("050") + kOk},
        LineCase{"BackspaceEdits", "ATS7=33\b4\rATS7?\r", kOk + Info("034") + kOk},
        LineCase{"BackspaceIntoTheAt", "AX\b\bAT\r", kOk},
        LineCase{"RepeatWithoutCr", "ATS7=31\rA/", kOk + kOk},
        LineCase{"RepeatRunsTheLastLine", "ATS0?\ra/", Info("000") + kOk + Info("000") + kOk},
        LineCase{"RepeatOfNothingIsOk", "A/", kOk},
        LineCase{"ErrorStopsTheLine", "ATS7=30JS7=40\rATS7?\r", kError + Info("030") + kOk},
        LineCase{"ResultsPerLineNotPerCommand", "ATE0V1Q0X4\r", kOk},
        LineCase{"QuietSilencesResults", "ATQ1\rAT\rATQ0\r", kOk},
        LineCase{"QuietKeepsInformationText", "ATQ1S0?\rATQ0\r", Info("000") + kOk},
        LineCase{"NumericResults", "ATV0\rAT\rATJ\rATV1\r", "0\r0\r4\r" + kOk},
        LineCase{"NumericInformationText", "ATV0S2?\r", "043\r\n0\r"},
        LineCase{"ProductName", "ATI\rATI0\r",
                 Info("modem-responder Hayes modem 1.0") + kOk +
                     Info("modem-responder Hayes modem 1.0") + kOk},
        LineCase{"PortsInI3", "ATI3\r",
                 Info("COM1 57600 BIT/S 8N1, LINE ON COM2 115200 BIT/S") + kOk},
        LineCase{"NoCallInI4", "ATI4\r", Info("NO CALL YET") + kOk},
        LineCase{"FaxClassQuery", "AT+FCLASS=?\rAT+FCLASS?\r", Info("0") + kOk + Info("0") + kOk},
        LineCase{"DataClassOnly", "AT+FCLASS=0\rAT+FCLASS=1\r", kOk + kError},
        LineCase{"ExtendedCommandsChained", "AT+FCLASS=0;+MS=V34;E0\r", kOk},
        LineCase{"SelectAndRead", "ATS7\rAT?\r", kOk + Info("050") + kOk},
        LineCase{"FactorySettings", "ATS7=20&FE0\rATS7?\r", kOk + Info("050") + kOk},
        LineCase{"Minicom", "AT S7=45 S0=0 L1 V1 X4 &c1 E0 Q0\r", kOk},
        LineCase{"Wvdial", "ATQ0 V1 E0 S0=0 &C1 &D2 +FCLASS=0\r", kOk},
        LineCase{"Mgetty", "ATS0=0Q0&D3&C1\r", kOk},
        LineCase{"WindowsStandardModem", "AT&FE0V1&C1&D2S95=47S0=0\r", kOk},
        LineCase{"ErrorControlAndCompression", "AT&F&C1&D2\\N3%C1\\Q3\\V1&K3E0\r", kOk},
        LineCase{"AcceptedWithoutEffect",
                 "ATB0N1W2Y0&A1&B1&G0&J0&M0&N0&Q5&R1&T0&Y0M1L2&S0P T C1 H1\r", kOk},
        LineCase{"StoredNumberTakesTheRest", "AT&Z0=5551234\r", kOk}),
    [](const ::testing::TestParamInfo<LineCase>& tp) { return std::string(tp.param.name); });

// A line answered ERROR has run the commands before the error, as a modem executes a line left
// to right and stops at the first command it cannot take; those after it do not run. What ran
// stays run: a register set, the echo, the result form, a profile saved or loaded, information
// text already given. The modem never goes off-hook for a D or an A after the error.
struct ErrorLineCase {
  const char* name;
  std::string lines;
  std::string answers;  // after the first line's OK
  int saves;            // profiles written
};

void PrintTo(const ErrorLineCase& c, std::ostream* os) { *os << c.name; }

class ErrorLines : public ::testing::TestWithParam<ErrorLineCase> {};

TEST_P(ErrorLines, CommandsBeforeTheErrorRanThoseAfterDidNot) {
  const ErrorLineCase& c = GetParam();
  support::ModemRig m;
  const std::string all = Dialogue(m, "ATE0\r" + c.lines);
  const std::string first = "ATE0\r" + kOk;
  ASSERT_EQ(all.substr(0, first.size()), first);
  EXPECT_EQ(all.substr(first.size()), c.answers);
  EXPECT_EQ(m.store.saves, c.saves);
  EXPECT_EQ(m.exchange.off_hook_times().size(), 1u);  // the opening's only
  EXPECT_TRUE(m.exchange.dialled().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ErrorLines,
    ::testing::Values(
        ErrorLineCase{"RegisterSetBeforeTheError", "ATS7=20E2\rATS7?\r", kError + Info("020") + kOk,
                      0},
        ErrorLineCase{"RegisterAfterTheErrorNotSet", "ATE2S7=20\rATS7?\r",
                      kError + Info("050") + kOk, 0},
        ErrorLineCase{"ErrorAtTheStartRunsNothing", "ATX9S7=20S8=5\rATS7?S8?\r",
                      kError + Info("050") + Info("002") + kOk, 0},
        ErrorLineCase{"SeveralBeforeNoneAfter", "ATS7=20S8=5S3=200S9=9\rATS7?S8?S9?\r",
                      kError + Info("020") + Info("005") + Info("006") + kOk, 0},
        ErrorLineCase{"UnknownRegisterEndsTheLine", "ATS7=20S99=1S8=5\rATS7?S8?\r",
                      kError + Info("020") + Info("002") + kOk, 0},
        ErrorLineCase{"ExtendedCommandEndsTheLine", "ATS7=20+FCLASS=1;S8=5\rATS7?S8?\r",
                      kError + Info("020") + Info("002") + kOk, 0},
        ErrorLineCase{"NumbersBeforeTheErrorGiveItAsANumber", "ATV0E2\rATV1\r", "4\r" + kOk, 0},
        ErrorLineCase{"QuietBeforeTheErrorSilencesIt", "ATQ1E2\rATQ0\r", kOk, 0},
        ErrorLineCase{"EchoBeforeTheErrorEchoesTheNextLine", "ATE1E2\rAT\r", kError + "AT\r" + kOk,
                      0},
        ErrorLineCase{"TextBeforeTheErrorIsGiven", "ATS7?I0E2\r",
                      Info("050") + Info("modem-responder Hayes modem 1.0") + kError, 0},
        ErrorLineCase{"ProfileSavedBeforeTheError", "ATS7=30&WS7=21X9\rATS7?\rATZS7?\r",
                      kError + Info("021") + kOk + Info("030") + kOk, 1},
        ErrorLineCase{"ProfileNotSavedAfterTheError", "ATS7=30X9&W\rATZS7?\r",
                      kError + Info("050") + kOk, 0},
        ErrorLineCase{"ProfileLoadedBeforeTheError", "ATS7=30&WS7=40\rATZE2\rATS7?\r",
                      kOk + kError + Info("030") + kOk, 1},
        ErrorLineCase{"NoDialAfterTheError", "ATS7=20E2D1\rATS7?\r", kError + Info("020") + kOk, 0},
        ErrorLineCase{"NoAnswerAfterTheError", "ATX9A\r", kError, 0}),
    [](const ::testing::TestParamInfo<ErrorLineCase>& tp) { return std::string(tp.param.name); });

// Each command with a value it takes, and values it does not: the table a manual can be
// checked against. Every line is one command after AT.
struct CommandCase {
  std::string command;
  bool ok;
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, OkOrError) {
  EXPECT_EQ(Answers("AT" + GetParam().command + "\r"), GetParam().ok ? kOk : kError)
      << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandCase{"E0", true}, CommandCase{"E1E0", true}, CommandCase{"E2", false},
        CommandCase{"H", true}, CommandCase{"H0", true}, CommandCase{"H2", false},
        CommandCase{"I1", true}, CommandCase{"I2", true}, CommandCase{"I7", true},
        CommandCase{"I8", false}, CommandCase{"L0", true}, CommandCase{"L3", true},
        CommandCase{"L4", false}, CommandCase{"M0", true}, CommandCase{"M3", true},
        CommandCase{"M4", false}, CommandCase{"Q0", true}, CommandCase{"Q2", false},
        CommandCase{"V1", true}, CommandCase{"V2", false}, CommandCase{"X0X4", true},
        CommandCase{"X5", false}, CommandCase{"Z", true}, CommandCase{"Z0", true},
        CommandCase{"Z1", true}, CommandCase{"Z2", false}, CommandCase{"O", false},
        CommandCase{"B1", true}, CommandCase{"B2", false}, CommandCase{"N0", true},
        CommandCase{"W0", true}, CommandCase{"W3", false}, CommandCase{"Y1", true},
        CommandCase{"C0", false}, CommandCase{"&C0&C1", true}, CommandCase{"&C2", false},
        CommandCase{"&D0&D1&D2&D3", true}, CommandCase{"&D4", false}, CommandCase{"&F", true},
        CommandCase{"&F3", false}, CommandCase{"&K0", true}, CommandCase{"&K7", false},
        CommandCase{"&K8", false}, CommandCase{"&K3", true}, CommandCase{"&K4", true},
        CommandCase{"&K9", false}, CommandCase{"&S1", true}, CommandCase{"&S2", false},
        CommandCase{"&W1", false}, CommandCase{"&Y1", false}, CommandCase{"&V1", false},
        CommandCase{"&", false}, CommandCase{"&?", false}, CommandCase{"\\N7", true},
        CommandCase{"\\N8", false}, CommandCase{"%C3", true}, CommandCase{"%C4", false},
        CommandCase{"%", false}, CommandCase{"+MS=V34,1,300,33600", true},
        CommandCase{"+ES=3,0,2", true}, CommandCase{"+IFC=2,2", true}, CommandCase{"+XYZ=1", false},
        CommandCase{"+++", false}, CommandCase{"J", false}, CommandCase{"*", false},
        CommandCase{"#", false}, CommandCase{"=", false}, CommandCase{"S", true},
        CommandCase{"S999=1", false}, CommandCase{"E000001", true}),
    [](const ::testing::TestParamInfo<CommandCase>& tp) {
      std::string name;
      for (char c : tp.param.command) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                            : "x" + std::to_string(+c);
      }
      return name + "_" + std::to_string(tp.index);
    });

// The registers as Hayes leaves them, and the ranges each takes.
struct RegisterCase {
  unsigned number;
  unsigned factory;
  unsigned min;
  unsigned max;
};

class Registers : public ::testing::TestWithParam<RegisterCase> {};

std::string ThreeDigits(unsigned v) {
  std::string s = std::to_string(v);
  return std::string(3 - s.size(), '0') + s;
}

TEST_P(Registers, FactoryValueAndRange) {
  const RegisterCase& r = GetParam();
  const std::string n = std::to_string(r.number);
  std::string lines = "ATS" + n + "?\r";
  std::string answers = Info(ThreeDigits(r.factory)) + kOk;
  // The ends of the range are taken and read back; one past each end is an error that
  // changes nothing.
  lines += "ATS" + n + "=" + std::to_string(r.max) + "\rATS" + n + "?\r";
  answers += kOk + Info(ThreeDigits(r.max)) + kOk;
  lines += "ATS" + n + "=" + std::to_string(r.max + 1) + "\rATS" + n + "?\r";
  answers += kError + Info(ThreeDigits(r.max)) + kOk;
  lines += "ATS" + n + "=" + std::to_string(r.min) + "\rATS" + n + "?\r";
  answers += kOk + Info(ThreeDigits(r.min)) + kOk;
  if (r.min > 0) {
    lines += "ATS" + n + "=" + std::to_string(r.min - 1) + "\rATS" + n + "?\r";
    answers += kError + Info(ThreeDigits(r.min)) + kOk;
  }
  // The factory settings again, and a fresh load of them with &F.
  lines += "AT&FS" + n + "?\r";
  answers += Info(ThreeDigits(r.factory)) + kOk;
  // S3 and S4 frame the results: a test of them changes what every later answer looks like,
  // so their range ends are read and put back in one line.
  if (r.number == 3 || r.number == 4) {
    lines = "ATS" + n + "?\rATS" + n + "=" + std::to_string(r.max + 1) + "\r";
    answers = Info(ThreeDigits(r.factory)) + kOk + kError;
  }
  EXPECT_EQ(Answers(lines), answers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Registers,
    ::testing::Values(
        RegisterCase{0, 0, 0, 255}, RegisterCase{1, 0, 0, 255}, RegisterCase{2, 43, 0, 255},
        RegisterCase{3, 13, 0, 127}, RegisterCase{4, 10, 0, 127}, RegisterCase{5, 8, 0, 127},
        RegisterCase{6, 2, 2, 255}, RegisterCase{7, 50, 1, 255}, RegisterCase{8, 2, 0, 255},
        RegisterCase{9, 6, 1, 255}, RegisterCase{10, 14, 1, 255}, RegisterCase{11, 95, 50, 255},
        RegisterCase{12, 50, 0, 255}, RegisterCase{18, 0, 0, 255}, RegisterCase{25, 5, 0, 255},
        RegisterCase{26, 1, 0, 255}, RegisterCase{30, 0, 0, 255}, RegisterCase{36, 7, 0, 7},
        RegisterCase{37, 0, 0, 19}, RegisterCase{38, 20, 0, 255}, RegisterCase{48, 7, 0, 255},
        RegisterCase{95, 0, 0, 255}),
    [](const ::testing::TestParamInfo<RegisterCase>& tp) {
      return "S" + std::to_string(tp.param.number);
    });

TEST(HayesCommand, RegistersNotInTheTableAreErrors) {
  for (unsigned n : {13u, 14u, 15u, 16u, 17u, 19u, 20u, 29u, 31u, 99u, 255u}) {
    EXPECT_EQ(Answers("ATS" + std::to_string(n) + "?\rATS" + std::to_string(n) + "=0\r"),
              kError + kError)
        << "S" << n;
  }
}

TEST(HayesCommand, LineEndAndLineFeedCharactersFrameTheResults) {
  // S3 is the line's end from the next line on, and both frame every result.
  EXPECT_EQ(Answers("ATS3=64S4=33\rAT@"), "@!OK@!@!OK@!");
}

TEST(HayesCommand, EchoIsEveryByteOfTheLineAsItCame) {
  EXPECT_EQ(Dialogue("junk ATX\b\r"), "ATX\b \b\r" + kOk);
  EXPECT_EQ(Dialogue("A/"), "A/" + kOk);
}

TEST(HayesCommand, ActiveSettings) {
  EXPECT_EQ(Answers("AT&V\r"),
            Info("ACTIVE PROFILE:\r\n"
                 "E0 L2 M1 Q0 V1 X4 &C1 &D2 &K3 &S0\r\n"
                 "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
                 "S08:002 S09:006 S10:014 S11:095 S12:050 S18:000 S25:005 S26:001\r\n"
                 "S30:000 S36:007 S37:000 S38:020 S48:007 S95:000") +
                kOk);
}

TEST(HayesCommand, SevenBitComputersGetTheirParityBack) {
  struct Case {
    pc::Parity parity;
    std::string echo;    // "AT\r" as the computer sent it, read as 8N1
    std::string answer;  // CR LF O K CR LF with the computer's parity bit
  };
  const Case cases[] = {
      {pc::Parity::Even, "\x41\xD4\x8D", "\x8D\x0A\xCF\x4B\x8D\x0A"},
      {pc::Parity::Odd, "\xC1\x54\x0D", "\x0D\x8A\x4F\xCB\x0D\x8A"},
  };
  for (const Case& c : cases) {
    support::ModemRig m;
    m.computer.set_format(pc::FrameFormat{57600.0, 7, c.parity, 1});
    EXPECT_EQ(Dialogue(m, "AT\r"), c.echo + c.answer);
  }
}

TEST(HayesCommand, SaveWithoutAProfileStoreIsAnError) {
  support::ModemRig m({.profile_store = false});
  EXPECT_EQ(Dialogue(m, "ATE0\rAT&W\rATZ\r"), "ATE0\r" + kOk + kError + kOk);
}

TEST(HayesCommand, SavedProfileIsLoadedByZAndAtTheNextStart) {
  support::ModemRig first;
  EXPECT_EQ(Dialogue(first, "ATE0S7=20X3\rAT&W\rATS7=60\rATZ\rATS7?\r"),
            "ATE0S7=20X3\r" + kOk + kOk + kOk + kOk + Info("020") + kOk);
  EXPECT_EQ(first.store.saves, 1);

  // The next run starts with the profile: no echo, S7 20, X3.
  support::ModemRig second;
  second.store.Put(first.store.bytes());
  EXPECT_EQ(Dialogue(second, "ATS7?\rAT&V\r").substr(0, 15), Info("020") + kOk + "\r\n");
  EXPECT_NE(second.rig.shown().text().find("; saved profile"), std::string::npos);
}

TEST(HayesCommand, SpoiltProfileGivesFactorySettings) {
  support::ModemRig first;
  Dialogue(first, "ATS7=20&W\r");
  std::vector<std::uint8_t> bytes = first.store.bytes();
  ASSERT_FALSE(bytes.empty());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<std::uint8_t> spoilt = bytes;
    spoilt[i] ^= 0x01;
    support::ModemRig m;
    m.store.Put(spoilt);
    EXPECT_EQ(Dialogue(m, "ATS7?\r"), "ATS7?\r" + Info("050") + kOk) << "byte " << i;
  }
  support::ModemRig cut;
  cut.store.Put(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(Dialogue(cut, "ATS7?\r"), "ATS7?\r" + Info("050") + kOk);
}

TEST(HayesCommand, FailedSaveIsAnError) {
  support::ModemRig m;
  m.store.fail_saves = true;
  EXPECT_EQ(Dialogue(m, "AT&W\r"), "AT&W\r" + kError);
}

TEST(HayesCommand, ConsoleShowsTheDialogueInItsColours) {
  support::ModemRig m;
  Dialogue(m, "ATE0\rATI0\r");
  EXPECT_EQ(m.rig.Row(0), "Opening ports... Ports opened.");
  EXPECT_EQ(m.rig.Row(2), "ATE0");
  EXPECT_EQ(m.rig.runtime.console().cell(2, 0).attribute & 0x0F, 8);
  EXPECT_EQ(m.rig.Row(3), "OK");
  EXPECT_EQ(m.rig.runtime.console().cell(3, 0).attribute & 0x0F, 11);
  EXPECT_EQ(m.rig.Row(4), "ATI0");
  EXPECT_EQ(m.rig.Row(5), "modem-responder Hayes modem 1.0");
  EXPECT_EQ(m.rig.Row(6), "OK");
  EXPECT_EQ(m.rig.Row(7), "Ports closed.");
  EXPECT_EQ(m.rig.runtime.console().cell(1, 0).attribute & 0x0F, 14);  // the ready line
}

TEST(HayesCommand, KeyClosesBothPortsAfterTheWait) {
  support::ModemRig m;
  Dialogue(m, "AT\r", Seconds(1));
  EXPECT_GE(m.rig.machine.clock().Now(), Seconds(4));
  EXPECT_EQ(m.rig.machine.uart(1)->registers().mcr, 0x00);
  EXPECT_EQ(m.rig.machine.uart(2)->registers().mcr, 0x00);
  EXPECT_EQ(m.rig.runtime.heap().bytes_in_use(), 0u);
  EXPECT_EQ(m.rig.runtime.keyboard().size(), 1u);
}

// Bytes that read as no profile of the modem's are somebody's file: the start and Z reject
// them, and &W gives ERROR rather than write over them; a store with nothing in it, or with
// the modem's own profile, takes the save.
TEST(HayesCommand, SaveOverWhatIsNoProfileIsAnErrorAndLeavesIt) {
  const std::vector<std::uint8_t> notes{'n', 'o', 't', 'e', 's', '\n'};
  support::ModemRig m;
  m.store.Put(notes);
  EXPECT_EQ(Dialogue(m, "AT&W\rATZ\rAT&W\r"),
            "AT&W\r" + kError + "ATZ\r" + kOk + "AT&W\r" + kError);
  EXPECT_EQ(m.store.bytes(), notes);
  EXPECT_EQ(m.store.saves, 0);
  EXPECT_EQ(m.store.rejects, 2);  // at the start and by Z

  support::ModemRig empty;
  EXPECT_EQ(Dialogue(empty, "ATE0\rAT&W\r"), "ATE0\r" + kOk + kOk);
  EXPECT_EQ(empty.store.rejects, 0);
  support::ModemRig own;
  own.store.Put(empty.store.bytes());
  EXPECT_EQ(Dialogue(own, "ATZ\rAT&W\r"), kOk + kOk);  // E0 from the profile
  EXPECT_EQ(own.store.rejects, 0);
  EXPECT_EQ(own.store.saves, 1);
}

}  // namespace
