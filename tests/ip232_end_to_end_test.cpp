// The built program on an ip232-listen COM1, a scripted emulator of the test kit connected to it
// as an emulated BBS's serial port would be, and a caller on the modem's --listen port: the BBS
// sees RI with each RING, DCD come with CONNECT and fall after the last byte of the call, its
// DTR drop acts as &D says, and every byte (FFh too) crosses both ways. The responder serves
// the same link, its bytes the same.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "support/host_peer.h"
#include "support/ip232_emulator.h"
#include "support/program_under_test.h"

namespace {

using namespace std::string_literals;
using support::Ip232Emulator;
using support::Peer;
using support::ProgramUnderTest;

// The port announced on a "<prefix>PORT" line, or 0.
std::uint16_t PortAfter(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0 || !support::AllDigits(line.substr(prefix.size()))) return 0;
  return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

// The modem with its computer on ip232, ready: where the emulator connects and callers call.
class Ip232Modem {
 public:
  Ip232Modem()
      : program_({"--program", "hayes", "--com1", "ip232-listen:0", "--listen", "0", "--telnet",
                  "off", "--color", "never"}) {
    bbs_port_ = PortAfter(program_.StderrLine(), "COM1: listening on 127.0.0.1:");
    calls_port_ = PortAfter(program_.StderrLine(), "COM2: exchange, calls in on 127.0.0.1:");
    ready_ = program_.StdoutUntil("Ready:").find("Ready:") != std::string::npos;
  }
  bool ready() const { return ready_ && bbs_port_ != 0 && calls_port_ != 0; }
  std::uint16_t bbs_port() const { return bbs_port_; }
  std::uint16_t calls_port() const { return calls_port_; }
  ProgramUnderTest& program() { return program_; }
  // Ends it as a signal does; its exit code.
  int End() {
    program_.Signal(SIGTERM);
    return program_.Wait();
  }

 private:
  ProgramUnderTest program_;
  std::uint16_t bbs_port_ = 0;
  std::uint16_t calls_port_ = 0;
  bool ready_ = false;
};

// A RING answered at once (S0=1): the ring indicator's pulse ends as the modem goes off-hook.
constexpr const char* kAutoAnsweredRing = "<RI on><RI off>\r\nRING\r\n";

TEST(Ip232EndToEnd, ABbsSeesRiWithRingDcdWithConnectAndItsFallAfterTheLastByte) {
  Ip232Modem modem;
  ASSERT_TRUE(modem.ready());
  Ip232Emulator bbs(modem.bbs_port());
  ASSERT_TRUE(bbs.open());
  bbs.Send("AT\r");
  // &C1: no carrier between calls, so the lines the emulator is told at once change nothing.
  EXPECT_EQ(bbs.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_GE(bbs.messages(), 1);
  EXPECT_FALSE(bbs.dcd());

  Peer caller = support::ConnectTcp(modem.calls_port());
  ASSERT_TRUE(caller.open());
  caller.Write("before the answer\xFF");
  // RI comes with RING and stays on for a while.
  EXPECT_EQ(bbs.ReadUntil("<RI off>", 15000), "<RI on>\r\nRING\r\n<RI off>");
  bbs.Send("ATA\r");
  EXPECT_EQ(bbs.ReadUntil("CONNECT 57600\r\n", 15000), "ATA\r<DCD on>\r\nCONNECT 57600\r\n");
  EXPECT_EQ(bbs.ReadUntil("answer\xFF"), "before the answer\xFF");
  caller.Write("\xFF\xFF" + "\x00\x01"s + "\xFF from the caller");
  EXPECT_EQ(bbs.ReadUntil("from the caller"), "\xFF\xFF" + "\x00\x01"s + "\xFF from the caller");
  bbs.Send("\xFF\x00"s + "from the BBS\xFF\r\n");
  EXPECT_EQ(caller.Read(17), "\xFF\x00"s + "from the BBS\xFF\r\n");
  EXPECT_TRUE(bbs.dcd());

  caller.Write("last words");
  caller.Close();
  // The carrier falls after the last byte of the call; NO CARRIER comes in command mode.
  EXPECT_EQ(bbs.ReadUntil("NO CARRIER\r\n", 15000), "last words<DCD off>\r\nNO CARRIER\r\n");
  bbs.Send("AT\r");
  EXPECT_EQ(bbs.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_FALSE(bbs.ri());
  EXPECT_EQ(modem.End(), 255);
  EXPECT_NE(modem.program().StdoutRest().find("ended by the remote"), std::string::npos);
}

// What the BBS's DTR dropping during a call does, as &D says.
struct DtrCase {
  const char* name;
  const char* setting;
  bool hangs_up;
  bool online;             // after the drop: the caller's bytes reach the BBS, its AT the caller
  const char* after_drop;  // what the BBS sees of the drop
};

class Ip232DtrTest : public ::testing::TestWithParam<DtrCase> {};

TEST_P(Ip232DtrTest, TheBbsDroppingDtrDuringACallActsAsAndDSays) {
  const DtrCase& c = GetParam();
  Ip232Modem modem;
  ASSERT_TRUE(modem.ready());
  Ip232Emulator bbs(modem.bbs_port());
  ASSERT_TRUE(bbs.open());
  const std::string setup = "ATS0=1" + std::string(c.setting) + "\r";
  bbs.Send(setup);
  EXPECT_EQ(bbs.ReadUntil("OK\r\n"), setup + "\r\nOK\r\n");
  Peer caller = support::ConnectTcp(modem.calls_port());
  ASSERT_TRUE(caller.open());
  EXPECT_EQ(bbs.ReadUntil("CONNECT 57600\r\n", 15000),
            std::string(kAutoAnsweredRing) + "<DCD on>\r\nCONNECT 57600\r\n");

  // A hang-up takes the BBS's last words, sent just before the drop, to the caller first; the
  // others drop DTR once the caller has them.
  bbs.Send("goodbye\r\n");
  if (!c.hangs_up) {
    EXPECT_EQ(caller.Read(9), "goodbye\r\n");
  }
  bbs.SetDtr(false);
  if (c.hangs_up) {
    EXPECT_EQ(caller.Read(9), "goodbye\r\n");
  }
  EXPECT_EQ(bbs.ReadUntil(c.after_drop), c.after_drop);
  if (c.hangs_up) {
    EXPECT_EQ(caller.Read(1, 10000), "") << "the call still up";
  } else {
    caller.Write("still here");
  }
  bbs.SetDtr(true);
  bbs.Send("AT\r");
  if (c.online) {
    EXPECT_EQ(caller.Read(3), "AT\r");
    EXPECT_EQ(bbs.ReadUntil("still here"), "still here");
  } else {
    // In command mode the caller's bytes wait with the call.
    EXPECT_EQ(bbs.ReadUntil("AT\r\r\nOK\r\n", 15000), "AT\r\r\nOK\r\n");
  }
  EXPECT_EQ(bbs.dcd(), !c.hangs_up);
  EXPECT_EQ(modem.End(), 255);
  const std::string console = modem.program().StdoutRest();
  EXPECT_EQ(console.find("ended by the computer's DTR") != std::string::npos, c.hangs_up)
      << console;
}

INSTANTIATE_TEST_SUITE_P(
    Ip232EndToEnd, Ip232DtrTest,
    ::testing::Values(
        // Ignored: the caller's bytes go on, and AT is data for the caller.
        DtrCase{"D0", "&D0", false, true, ""},
        // Command mode with the call held.
        DtrCase{"D1", "&D1", false, false, "\r\nOK\r\n"},
        // Hung up; NO CARRIER to the computer still there, its DTR still down (a DTR up again by
        // then would be the next program on the line, which is told nothing of the call).
        DtrCase{"D2", "&D2", true, false, "<DCD off>\r\nNO CARRIER\r\n"},
        DtrCase{"D3", "&D3", true, false, "<DCD off>\r\nNO CARRIER\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Ip232EndToEnd, TheResponderAnswersOverIp232AndItsPortGivesTheCarrier) {
  ProgramUnderTest program({"--com1", "ip232-listen:0"});
  const std::uint16_t port = PortAfter(program.StderrLine(), "COM1: listening on 127.0.0.1:");
  ASSERT_NE(port, 0);
  Ip232Emulator peer(port);
  ASSERT_TRUE(peer.open());
  program.StdoutUntil("Port opened.");
  // The open port's DTR is the carrier the emulator sees.
  EXPECT_EQ(peer.ReadUntil("<DCD on>"), "<DCD on>");
  peer.Send("AT\r");
  EXPECT_EQ(peer.ReadUntil("OK\r\n"), "OK\r\n");
  peer.Send(
      "\xFF"
      "ATDT5551212\xFF\r");
  EXPECT_EQ(peer.ReadUntil("CONNECT\r\n"), "CONNECT\r\n");
  peer.SetDtr(false);  // it has no use for the lines: the dialogue goes on
  peer.Send("ExiT\r");
  // The port closed three seconds later drops the carrier, behind the last reply.
  EXPECT_EQ(peer.ReadUntil("<DCD off>", 10000), "<DCD off>");
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(peer.seen(), "<DCD on>OK\r\nCONNECT\r\n<DCD off>");
}

}  // namespace
