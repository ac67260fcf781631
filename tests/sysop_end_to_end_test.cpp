// The sysop's settings end to end, with the built program as the modem and callers on its
// --listen port: caller texts, files that are a usage error, the limit against a burst of
// fifty callers that connect and drop, the hold after a call, ATH1 and the computer's DTR
// down keeping the line busy, the greeting a telnet caller gets under auto, and the call log.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_kinds.h"
#include "support/modem_under_test.h"
#include "support/program_under_test.h"

namespace {

using support::FileKind;
using support::ModemUnderTest;
using support::Peer;
using support::ProgramUnderTest;

std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

std::string MadeFile(const support::ScratchDirectory& dir, const char* name,
                     std::string_view bytes) {
  std::string path = dir.Path(name);
  EXPECT_TRUE(support::MakeFile(FileKind::Regular, path, bytes));
  return path;
}

// The lines of the log at `path` once it has `count` of them, or what it has after 10 s.
std::vector<std::string> LogLines(const std::string& path, std::size_t count) {
  std::vector<std::string> lines;
  for (int tries = 0; tries < 1000; ++tries) {
    lines.clear();
    const std::string log = support::Contents(path);
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(log.substr(at, end - at));
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// How a log line ended: its words after the sixth field.
std::string EndOf(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 6 && at != std::string::npos; ++field) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : line.substr(at);
}

// What a caller got until the modem hung up on it.
std::string ReadToEnd(Peer& caller) {
  std::string got;
  for (;;) {
    const std::string more = caller.Read(1, 10000);
    if (more.empty()) return got;
    got += more;
  }
}

std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

TEST(SysopEndToEnd, AFileThatCannotBeReadOrWrittenIsAUsageErrorNamingIt) {
  support::ScratchDirectory dir;
  const std::string big = MadeFile(dir, "big.txt", std::string(4097, 'x'));
  ASSERT_TRUE(support::MakeFile(FileKind::Directory, dir.Path("directory")));
  struct Case {
    std::vector<std::string> option;
    std::string line;
  };
  const Case cases[] = {
      {{"--busy-text", dir.Path("missing")},
       "exchange: busy text " + dir.Path("missing") + ": No such file or directory"},
      {{"--answer-text", big}, "exchange: answer text " + big + ": larger than 4096 bytes"},
      {{"--no-answer-text", dir.Path("directory")},
       "exchange: no-answer text " + dir.Path("directory") + ": a directory, not a regular file"},
      {{"--call-log", dir.Path("none/calls.log")},
       "exchange: call log " + dir.Path("none/calls.log") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option[0]);
    std::vector<std::string> args = {"--program", "hayes"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    ProgramUnderTest program(args);
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.StderrRest(), "modem-responder: COM2: " + c.line + "\n");
  }
}

// Fifty callers connect and drop, one after the other: the computer sees a RING for at most
// the three the limit lets through a minute; the others are refused without a ring, and one
// that listens hears the busy text.
TEST(SysopEndToEnd, ABurstOfCallersBeyondTheLimitNeverRingsTheComputer) {
  support::ScratchDirectory dir;
  const std::string log = dir.Path("calls.log");
  ModemUnderTest modem({"--call-limit", "3", "--busy-text", MadeFile(dir, "busy", "Go away.\r\n"),
                        "--call-log", log});
  ASSERT_TRUE(modem.ready());
  EXPECT_EQ(modem.Command("ATS0=1"), Reply("ATS0=1", "OK"));
  for (std::size_t i = 0; i < 50; ++i) {
    {
      Peer bot = support::ConnectTcp(modem.listen_port());
      ASSERT_TRUE(bot.open());
    }
    ASSERT_EQ(LogLines(log, i + 1).size(), i + 1) << i;
  }
  Peer listening = support::ConnectTcp(modem.listen_port());
  EXPECT_EQ(ReadToEnd(listening), "Go away.\r\n");
  const std::vector<std::string> lines = LogLines(log, 51);
  ASSERT_EQ(lines.size(), 51u);
  std::size_t rang = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string end = EndOf(lines[i]);
    if (i < 3) {
      EXPECT_EQ(end, "gone");
      ++rang;
    } else {
      EXPECT_EQ(end, "limit");
    }
  }
  const std::string computer = modem.computer().Read(4096, 1000);
  EXPECT_LE(Count(computer, "RING"), rang) << computer;
  EXPECT_EQ(Count(computer, "CONNECT"), 0u) << computer;
  EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
  EXPECT_EQ(modem.End(), 0);
}

// A call answered: the caller hears the answer text before the computer's first bytes. It hangs
// up; the next caller, within the hold, is turned away busy; after the hold a caller rings and
// is answered. The log has a line for each.
TEST(SysopEndToEnd, TheAnswerTextTheHoldAndTheLog) {
  support::ScratchDirectory dir;
  const std::string log = dir.Path("calls.log");
  ModemUnderTest modem({"--telnet", "off", "--answer-text",
                        MadeFile(dir, "answer", "Welcome to the board\r\n"), "--busy-text",
                        MadeFile(dir, "busy", "Resetting, call again\r\n"), "--hold", "2",
                        "--call-log", log});
  ASSERT_TRUE(modem.ready());
  {
    Peer caller = support::ConnectTcp(modem.listen_port());
    ASSERT_TRUE(caller.open());
    EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
    EXPECT_EQ(modem.Command("ATA", "CONNECT 57600\r\n"), Reply("ATA", "CONNECT 57600"));
    modem.computer().Write("login: ");
    EXPECT_EQ(caller.Read(29, 15000), "Welcome to the board\r\nlogin: ");
    caller.Write("sysop");
    EXPECT_EQ(modem.computer().Read(5, 15000), "sysop");
  }
  EXPECT_EQ(modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
  Peer early = support::ConnectTcp(modem.listen_port());
  EXPECT_EQ(ReadToEnd(early), "Resetting, call again\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Peer later = support::ConnectTcp(modem.listen_port());
  EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
  EXPECT_EQ(modem.Command("ATA", "CONNECT 57600\r\n"), Reply("ATA", "CONNECT 57600"));
  EXPECT_EQ(later.Read(22, 15000), "Welcome to the board\r\n");
  EXPECT_EQ(modem.End(), 0);
  const std::vector<std::string> lines = LogLines(log, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(EndOf(lines[0]), "answered hangup=remote");
  EXPECT_NE(lines[0].find(" 5 7 answered"), std::string::npos) << lines[0];
  EXPECT_EQ(EndOf(lines[1]), "busy");
  EXPECT_EQ(EndOf(lines[2]), "answered hangup=modem");
  EXPECT_EQ(lines[0].substr(19, 4), "Z in");
}

// The line kept busy and freed again: by ATH1 and ATH0, and by the computer closing its pty (its
// DTR down, under the default &D2) and a program opening it again. Meanwhile a caller gets BUSY
// (the exchange's own busy text) and the computer no RING; afterwards the next caller rings.
TEST(SysopEndToEnd, TheLineKeptBusyTurnsCallersAwayUntilItIsFreed) {
  struct Case {
    const char* name;
    std::function<void(ModemUnderTest&)> busy;
    std::function<void(ModemUnderTest&)> free;
  };
  const Case cases[] = {
      {"ATH1", [](ModemUnderTest& modem) { EXPECT_EQ(modem.Command("ATH1"), Reply("ATH1", "OK")); },
       [](ModemUnderTest& modem) { EXPECT_EQ(modem.Command("ATH0"), Reply("ATH0", "OK")); }},
      {"DTR", [](ModemUnderTest& modem) { modem.computer().Close(); },
       [](ModemUnderTest& modem) {
         modem.computer() = support::OpenRaw(modem.computer_path());
         EXPECT_TRUE(modem.computer().open());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemUnderTest modem;
    ASSERT_TRUE(modem.ready());
    c.busy(modem);
    ASSERT_TRUE(modem.ConsoleShows("Line busy"));
    Peer caller = support::ConnectTcp(modem.listen_port());
    EXPECT_EQ(ReadToEnd(caller), "BUSY\r\n");
    c.free(modem);
    ASSERT_TRUE(modem.ConsoleShows("Line free"));
    EXPECT_EQ(modem.computer().Read(1, 200), "");  // no RING of the caller turned away
    Peer next = support::ConnectTcp(modem.listen_port());
    EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
    EXPECT_EQ(modem.End(), 0);
  }
}

// A telnet client to a port other than 23 waits for the server to speak: under auto the modem's
// answer offers binary, suppress-go-ahead and echo, and the client's answers never reach the
// computer.
TEST(SysopEndToEnd, ATelnetCallerIsGreetedAtTheAnswerUnderAuto) {
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  Peer caller = support::ConnectTcp(modem.listen_port());
  EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
  EXPECT_EQ(modem.Command("ATA", "CONNECT 57600\r\n"), Reply("ATA", "CONNECT 57600"));
  EXPECT_EQ(caller.Read(15, 15000),
            std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01", 15));
  caller.Write(std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03\xff\xfd\x01", 15));
  caller.Write("name\r\n");
  EXPECT_EQ(modem.computer().Read(6, 15000), "name\r\n");
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("(telnet)"), std::string::npos) << modem.console();
}

}  // namespace
