// The built modem program with a second modem, as a user runs it: COM3's pty the second
// computer, COM4 its line. Each modem with an exchange of its own carries a call of its own at
// the same time, at full rate both ways, every byte checked; with COM4 a second line of COM2's
// exchange (exchange:hunt), one listener serves both lines, a caller rings the first free one
// and gets the busy message only when both are in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/block_bytes.h"
#include "support/file_kinds.h"
#include "support/host_peer.h"
#include "support/modem_under_test.h"
#include "support/program_under_test.h"
#include "support/wall_deadline.h"

namespace {

using support::LoopbackListener;
using support::ModemUnderTest;
using support::Peer;

constexpr int kTransferMs = 60000;

// Both ends of one call at once: each writes all it has while it reads what the other sent,
// until each has had `size` bytes or the deadline passes. What each end read.
struct BothWays {
  std::string at_a;
  std::string at_b;
};

BothWays Carry(Peer& a, const std::string& from_a, Peer& b, const std::string& from_b) {
  BothWays got;
  struct End {
    Peer& peer;
    const std::string& out;
    std::string& in;
    std::size_t want = 0;
    std::size_t sent = 0;
  };
  End ends[] = {{a, from_a, got.at_a, from_b.size()}, {b, from_b, got.at_b, from_a.size()}};
  // Non-blocking while both go at once, so that a full pty holds up neither end; as they were
  // after.
  const int flags[] = {fcntl(a.fd(), F_GETFL), fcntl(b.fd(), F_GETFL)};
  fcntl(a.fd(), F_SETFL, flags[0] | O_NONBLOCK);
  fcntl(b.fd(), F_SETFL, flags[1] | O_NONBLOCK);
  const auto deadline = support::DeadlineAfter(kTransferMs);
  const auto busy = [](const End& e) { return e.in.size() < e.want || e.sent < e.out.size(); };
  while ((busy(ends[0]) || busy(ends[1])) && support::RemainingMs(deadline) > 0) {
    pollfd p[2];
    for (int i = 0; i < 2; ++i) {
      const End& e = ends[i];
      p[i] = {e.peer.fd(),
              static_cast<short>((e.in.size() < e.want ? POLLIN : 0) |
                                 (e.sent < e.out.size() ? POLLOUT : 0)),
              0};
    }
    if (poll(p, 2, std::min(support::RemainingMs(deadline), 500)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      End& e = ends[i];
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = read(e.peer.fd(), buffer, sizeof buffer);
        if (n > 0) e.in.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) e.want = e.in.size();
      }
      if (p[i].revents & POLLOUT) {
        const ssize_t n = write(e.peer.fd(), e.out.data() + e.sent,
                                std::min<std::size_t>(e.out.size() - e.sent, 4096));
        if (n > 0) e.sent += static_cast<std::size_t>(n);
      }
    }
  }
  fcntl(a.fd(), F_SETFL, flags[0]);
  fcntl(b.fd(), F_SETFL, flags[1]);
  return got;
}

// Where the bytes of two strings first part, for a message.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                  a.begin());
}

// The modem program with its second modem: the first as ModemUnderTest sets it up, the second's
// computer on COM3's pty, opened raw, and COM4 as `com4` says.
struct TwoModems {
  explicit TwoModems(const std::string& com4, const std::vector<std::string>& extra = {})
      : modem(Arguments(com4, extra)) {
    second = support::OpenRaw(support::PtsIn(modem.program().StderrLine()));
    com4_line = modem.program().StderrLine();
  }
  static std::vector<std::string> Arguments(const std::string& com4,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--speed", "115200", "--telnet", "off",
                                  "--com3",  "pty",    "--com4",   com4};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  bool ready() const { return modem.ready() && second.open(); }
  std::string SecondCommand(const std::string& line, const std::string& last = "OK\r\n") {
    second.Write(line + "\r");
    return second.ReadUntil(last, 15000);
  }

  ModemUnderTest modem;
  Peer second;
  std::string com4_line;  // what standard error said of COM4
};

std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

TEST(TwoModemsEndToEnd, EachCarriesItsOwnCallAtOnceEveryByteBothWaysAtFullRate) {
  TwoModems pc("exchange:listen=0,telnet=off");
  ASSERT_TRUE(pc.ready());
  EXPECT_TRUE(pc.com4_line.starts_with("COM4: exchange, calls in on 127.0.0.1:")) << pc.com4_line;
  LoopbackListener remotes[2];
  constexpr std::size_t kSize = 32 * 1024;
  const std::string to_computer[2] = {support::BlockBytes(kSize, 1), support::BlockBytes(kSize, 2)};
  const std::string to_remote[2] = {support::BlockBytes(kSize, 3), support::BlockBytes(kSize, 4)};
  Peer* computers[2] = {&pc.modem.computer(), &pc.second};
  for (int i = 0; i < 2; ++i) {
    const std::string dial = "ATDT" + remotes[i].address();
    computers[i]->Write(dial + "\r");
  }
  Peer calls[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    calls[i] = remotes[i].Accept();
    ASSERT_TRUE(calls[i].open());
    const std::string dial = "ATDT" + remotes[i].address();
    EXPECT_EQ(computers[i]->ReadUntil("CONNECT 115200\r\n", 15000), Reply(dial, "CONNECT 115200"));
  }
  // Both calls at once, each both ways.
  BothWays got[2];
  std::thread second(
      [&] { got[1] = Carry(*computers[1], to_remote[1], calls[1], to_computer[1]); });
  got[0] = Carry(*computers[0], to_remote[0], calls[0], to_computer[0]);
  second.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].at_a.size(), kSize);
    EXPECT_TRUE(got[i].at_a == to_computer[i])
        << "first difference at " << FirstDifference(got[i].at_a, to_computer[i]);
    ASSERT_EQ(got[i].at_b.size(), kSize);
    EXPECT_TRUE(got[i].at_b == to_remote[i])
        << "first difference at " << FirstDifference(got[i].at_b, to_remote[i]);
    calls[i].Close();
    EXPECT_EQ(computers[i]->ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
  }
  EXPECT_TRUE(pc.modem.ConsoleShows("COM3/COM4: Call with " + remotes[1].address()));
  EXPECT_EQ(pc.modem.End(), 0);
  EXPECT_NE(pc.modem.console().find("COM1/COM2: Ports closed.\r\n"), std::string::npos)
      << pc.modem.console();
}

// One listener for both lines: the first caller rings COM2's line, the second, while that one
// is in a call, COM4's; the third gets the busy message; once the first hangs up, the fourth
// rings COM2's line again.
TEST(TwoModemsEndToEnd, AHuntGroupRingsTheFirstFreeLineAndIsBusyOnlyWhenBothAreInUse) {
  TwoModems pc("exchange:hunt");
  ASSERT_TRUE(pc.ready());
  const std::string listening = "COM4: exchange, another line of COM2's, calls in on 127.0.0.1:" +
                                std::to_string(pc.modem.listen_port());
  EXPECT_EQ(pc.com4_line, listening);
  EXPECT_EQ(pc.modem.Command("ATS0=1"), Reply("ATS0=1", "OK"));
  EXPECT_EQ(pc.SecondCommand("ATS0=1"), Reply("ATS0=1", "OK"));
  const std::string answered = "\r\nRING\r\n\r\nCONNECT 115200\r\n";

  Peer first = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(first.open());
  EXPECT_EQ(pc.modem.computer().ReadUntil(answered, 15000), answered);
  Peer second = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(second.open());
  EXPECT_EQ(pc.second.ReadUntil(answered, 15000), answered);
  // Each line carries its own caller.
  first.Write("to the first line");
  second.Write("to the second line");
  EXPECT_EQ(pc.modem.computer().ReadUntil("line", 15000), "to the first line");
  EXPECT_EQ(pc.second.ReadUntil("line", 15000), "to the second line");
  pc.modem.computer().Write("from COM1");
  pc.second.Write("from COM3");
  EXPECT_EQ(first.ReadUntil("COM1", 15000), "from COM1");
  EXPECT_EQ(second.ReadUntil("COM3", 15000), "from COM3");

  Peer third = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(third.open());
  EXPECT_EQ(third.ReadUntil("\r\n", 15000), "BUSY\r\n");

  first.Close();
  EXPECT_EQ(pc.modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
  Peer fourth = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(fourth.open());
  EXPECT_EQ(pc.modem.computer().ReadUntil(answered, 15000), answered);
  fourth.Write("fourth");
  EXPECT_EQ(pc.modem.computer().ReadUntil("fourth", 15000), "fourth");
  // The second line's call went on all the while, and nothing else reached it.
  second.Write("still here");
  EXPECT_EQ(pc.second.ReadUntil("here", 15000), "still here");

  // The key ends both calls, each line of the console naming its modem.
  EXPECT_EQ(pc.modem.End(), 0);
  const std::string& console = pc.modem.console();
  for (const char* ended : {"COM1/COM2: Call with 127.0.0.1:", "COM3/COM4: Call with 127.0.0.1:"}) {
    const std::size_t at = console.rfind(ended);
    ASSERT_NE(at, std::string::npos) << console;
    const std::string line = console.substr(at, console.find('\r', at) - at);
    EXPECT_NE(line.find(" (raw) ended by a key after "), std::string::npos) << line;
  }
  EXPECT_NE(console.find("COM3/COM4: Ringing: a call from 127.0.0.1:"), std::string::npos);
}

// A hunt group's call log is the exchange's: one line a call, whichever line took it. A caller
// the first line cannot take and the second answers is no busy call; one neither can take is,
// once.
TEST(TwoModemsEndToEnd, AHuntGroupLogsEachCallOnceWhicheverLineTakesIt) {
  support::ScratchDirectory dir;
  const std::string log = dir.Path("calls.log");
  TwoModems pc("exchange:hunt", {"--call-log", log});
  ASSERT_TRUE(pc.ready());
  EXPECT_EQ(pc.modem.Command("ATS0=1"), Reply("ATS0=1", "OK"));
  EXPECT_EQ(pc.SecondCommand("ATS0=1"), Reply("ATS0=1", "OK"));
  const std::string answered = "\r\nRING\r\n\r\nCONNECT 115200\r\n";
  Peer first = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(first.open());
  EXPECT_EQ(pc.modem.computer().ReadUntil(answered, 15000), answered);
  Peer second = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(second.open());
  EXPECT_EQ(pc.second.ReadUntil(answered, 15000), answered);
  Peer third = support::ConnectTcp(pc.modem.listen_port());
  ASSERT_TRUE(third.open());
  EXPECT_EQ(third.ReadUntil("\r\n", 15000), "BUSY\r\n");
  EXPECT_EQ(pc.modem.End(), 0);

  std::vector<std::string> ends;
  const std::string text = support::Contents(log);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    // TIME in|out PEER SECONDS FROM TO END...: the end after the sixth field.
    std::size_t field = 0;
    for (int i = 0; i < 6 && field != std::string::npos; ++i) field = line.find(' ', field + 1);
    ends.push_back(field == std::string::npos ? line : line.substr(field + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_EQ(ends.size(), 3u) << text;
  EXPECT_EQ(std::count(ends.begin(), ends.end(), "busy"), 1) << text;
  EXPECT_EQ(std::count_if(ends.begin(), ends.end(),
                          [](const std::string& e) { return e.starts_with("answered"); }),
            2)
      << text;
}

// --profile FILE is the first modem's, FILE.2 the second's: each saves and loads its own.
TEST(TwoModemsEndToEnd, TheSecondModemKeepsItsProfileInFileDot2) {
  char pattern[] = "/tmp/mr-two-modems-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/modem.prf";
  {
    TwoModems pc("exchange", {"--profile", file});
    ASSERT_TRUE(pc.ready());
    EXPECT_EQ(pc.SecondCommand("ATS0=5&W"), Reply("ATS0=5&W", "OK"));
    EXPECT_EQ(pc.modem.End(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_regular_file(file + ".2"));
  {
    TwoModems pc("exchange", {"--profile", file});
    ASSERT_TRUE(pc.ready());
    EXPECT_EQ(pc.modem.Command("ATS0?"), "ATS0?\r\r\n000\r\n\r\nOK\r\n");
    EXPECT_EQ(pc.SecondCommand("ATS0?"), "ATS0?\r\r\n005\r\n\r\nOK\r\n");
    EXPECT_EQ(pc.modem.End(), 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

// A second line needs an exchange of its own below it to be a line of.
TEST(TwoModemsEndToEnd, ExchangeHuntWithoutAnExchangeBeforeItIsAUsageError) {
  support::ProgramUnderTest program(
      {"--program", "hayes", "--com2", "none", "--com3", "pty", "--com4", "exchange:hunt"});
  EXPECT_EQ(program.Wait(10000), 2);
  EXPECT_EQ(program.StderrRest(),
            "modem-responder: --com4: exchange:hunt: no COM port before it is wired to an "
            "exchange of its own (see --help)\n");
}

}  // namespace
