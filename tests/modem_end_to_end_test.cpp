// The built modem program end to end, as a user runs it: a computer on its COM1 pty typing AT
// commands, and remotes on loopback TCP that it dials or that call it. Every byte that crosses
// is checked: data through a call both ways (a raw echo, a telnet server whose data is full of
// IAC bytes), files sent by Zmodem with Debian's lrzsz at each end, and incoming calls answered
// by ATA and by auto-answer. Waits are on real I/O with generous deadlines; no test asserts how
// long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_exit.h"
#include "support/host_peer.h"
#include "support/modem_under_test.h"
#include "support/program_under_test.h"
#include "support/pty_pair.h"
#include "support/wall_deadline.h"

namespace {

using support::LoopbackListener;
using support::ModemUnderTest;
using support::Peer;

// What the modem answers a command line with (E1, V1): the line echoed, then the result.
std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

// `size` random bytes, the same each run: every value from 00h to FFh first, then one in eight
// an FFh (the telnet IAC, which must cross doubled) and runs of them.
std::string RandomBytes(std::size_t size, unsigned stream) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::mt19937 random(stream);
  while (bytes.size() < size) {
    const auto r = static_cast<std::uint32_t>(random());
    if (r % 61 == 0) {
      bytes.append(1 + r % 5, '\xFF');
    } else {
      bytes += (r >> 8) % 8 == 0 ? '\xFF' : static_cast<char>(r >> 16);
    }
  }
  bytes.resize(size);
  return bytes;
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes all of `out` to `fd` while it reads until `want` bytes have come (each read handed to
// `take`, which says how many data bytes it found), or the deadline passes. With `out` still
// growing from `take` (a telnet answer), what it adds goes out too.
void Pump(int fd, std::string& out, std::size_t want,
          const std::function<std::size_t(std::string_view)>& take, int limit_ms) {
  NonBlocking(fd);
  const auto end = support::DeadlineAfter(limit_ms);
  std::size_t sent = 0;
  std::size_t got = 0;
  while ((got < want || sent < out.size()) && support::RemainingMs(end) > 0) {
    pollfd p{fd, static_cast<short>((got < want ? POLLIN : 0) | (sent < out.size() ? POLLOUT : 0)),
             0};
    if (poll(&p, 1, std::min(support::RemainingMs(end), 500)) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[8192];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) got += take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (p.revents & POLLOUT) {
      const ssize_t n =
          write(fd, out.data() + sent, std::min<std::size_t>(out.size() - sent, 4096));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
}

// An echo server for one call: everything it gets it sends back, until the caller hangs up
// (or a generous deadline passes).
class EchoRemote {
 public:
  explicit EchoRemote(LoopbackListener& listener)
      : thread_([this, &listener] {
          Peer call = listener.Accept();
          if (!call.open()) return;
          const auto end = support::DeadlineAfter(60000);
          while (support::RemainingMs(end) > 0) {
            pollfd p{call.fd(), POLLIN, 0};
            if (poll(&p, 1, support::RemainingMs(end)) != 1) continue;
            char buffer[4096];
            const ssize_t n = read(call.fd(), buffer, sizeof buffer);
            if (n <= 0) {
              hung_up_ = n == 0;
              return;
            }
            call.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
          }
        }) {}
  ~EchoRemote() { Join(); }
  EchoRemote(const EchoRemote&) = delete;
  EchoRemote& operator=(const EchoRemote&) = delete;

  // Waits for the call to end; whether the caller hung up.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return hung_up_;
  }

 private:
  bool hung_up_ = false;
  std::thread thread_;
};

// A modem without its computer or its line can do nothing: it says on the console which port it
// could not open and ends at once with 1, so that a script or a service manager sees it fail.
// (The responder, with no port, ends with 0.)
TEST(ModemEndToEnd, WithoutEitherPortItSaysWhichAndExitsWith1) {
  struct Case {
    std::vector<std::string> args;
    const char* console;
    const char* standard_error;  // its beginning
  };
  const Case cases[] = {
      {{"--com1", "none"}, "Opening ports... Error! COM1 8\r\n", "COM2: exchange\n"},
      {{"--com2", "none"}, "Opening ports... Error! COM2 8\r\n", "COM1: /dev/pts/"},
      {{"--com1", "/dev/ttyNOSUCHDEVICE"},
       "Opening ports... Error! COM1 8\r\n",
       "modem-responder: COM1: /dev/ttyNOSUCHDEVICE: No such file or directory\nCOM2: exchange\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"--program", "hayes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    support::ProgramUnderTest program(args);
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.StdoutRest(), c.console);
    EXPECT_EQ(program.StderrRest().rfind(c.standard_error, 0), 0u);
  }
}

TEST(ModemEndToEnd, ADialledEchoGivesBackEveryByteAndTheCallEndsOnATH) {
  LoopbackListener listener;
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
  {
    EchoRemote echo(listener);
    const std::string dial = "ATDT" + listener.address();
    EXPECT_EQ(modem.Command(dial, "CONNECT 57600\r\n"), Reply(dial, "CONNECT 57600"));
    std::string data = "hello through the modem\r\n";
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    modem.computer().Write(data);
    EXPECT_EQ(modem.computer().Read(data.size(), 15000), data);
    // The escape goes to the remote as data, so the echo brings it back before the OK.
    EXPECT_EQ(modem.Escape(), "+++\r\nOK\r\n");
    EXPECT_EQ(modem.Command("ATH"), Reply("ATH", "OK"));
    EXPECT_TRUE(echo.Join());  // the modem closed the connection
  }
  EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("ended by the computer"), std::string::npos) << modem.console();
  EXPECT_EQ(modem.computer().Drain(), "");
}

// ---- telnet ----

constexpr char kIac = '\xFF';
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSga = 3;

std::string Command(std::uint8_t verb, std::uint8_t option) {
  return {kIac, static_cast<char>(verb), static_cast<char>(option)};
}

// Data as a telnet peer sends it: every IAC doubled.
std::string Doubled(std::string_view data) {
  std::string out;
  for (char c : data) {
    out += c;
    if (c == kIac) out += kIac;
  }
  return out;
}

// The remote end of a call as a bulletin board's telnet server plays it, written from the
// protocol and not from the modem's codec: it offers to do BINARY, SGA and ECHO and asks the
// modem to do BINARY; it agrees to BINARY and SGA both ways and refuses every other option;
// it answers nothing that only confirms what is so. Its data is all binary, so a CR is itself.
class TelnetServer {
 public:
  static std::string Opening() {
    return Command(kWill, kBinary) + Command(kDo, kBinary) + Command(kWill, kSga) +
           Command(kWill, kEcho);
  }

  // Decodes `bytes`: data to data(), answers appended to `answers`. How many data bytes came.
  std::size_t Take(std::string_view bytes, std::string& answers) {
    const std::size_t before = data_.size();
    for (char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      switch (state_) {
        case State::Data:
          if (c == kIac) {
            state_ = State::Iac;
          } else {
            data_ += c;
          }
          break;
        case State::Iac:
          if (c == kIac) {
            data_ += c;
            state_ = State::Data;
          } else if (b >= kWill) {
            verb_ = b;
            state_ = State::Option;
          } else {
            state_ = b == kSb ? State::Sub : State::Data;
          }
          break;
        case State::Option:
          Negotiate(verb_, b, answers);
          state_ = State::Data;
          break;
        case State::Sub:
          if (c == kIac) state_ = State::SubIac;
          break;
        case State::SubIac:
          state_ = b == kSe ? State::Data : State::Sub;
          break;
      }
    }
    return data_.size() - before;
  }

  const std::string& data() const { return data_; }
  // Whether the modem has agreed to BINARY in each direction.
  bool modem_sends_binary() const { return heard_will_binary_; }
  bool modem_takes_binary() const { return heard_do_binary_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& answers) {
    const bool agreeable = option == kBinary || option == kSga || option == kEcho;
    if (verb == kDo && option == kBinary) heard_do_binary_ = true;
    if (verb == kWill && option == kBinary) heard_will_binary_ = true;
    switch (verb) {
      case kDo:
        if (!mine_[option]) answers += Command(agreeable ? kWill : kWont, option);
        mine_[option] = agreeable;
        break;
      case kDont:
        if (mine_[option]) answers += Command(kWont, option);
        mine_[option] = false;
        break;
      case kWill:
        if (!theirs_[option])
          answers += Command(agreeable && option != kEcho ? kDo : kDont, option);
        theirs_[option] = agreeable && option != kEcho;
        break;
      default:  // kWont
        if (theirs_[option]) answers += Command(kDont, option);
        theirs_[option] = false;
        break;
    }
  }

  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  // The options this side performs and those the modem does (those offered count as agreed).
  std::array<bool, 256> mine_ = [] {
    std::array<bool, 256> a{};
    a[kBinary] = a[kSga] = a[kEcho] = true;
    return a;
  }();
  std::array<bool, 256> theirs_ = [] {
    std::array<bool, 256> a{};
    a[kBinary] = true;
    return a;
  }();
  std::string data_;
  bool heard_will_binary_ = false;
  bool heard_do_binary_ = false;
};

// The server's side of the negotiation on `fd`, from its opening until the modem has agreed to
// binary both ways (or 15 s have passed); what the server has still to send.
std::string NegotiateBinary(int fd, TelnetServer& server) {
  std::string out = TelnetServer::Opening();
  auto take = [&](std::string_view bytes) { return server.Take(bytes, out); };
  const auto end = support::DeadlineAfter(15000);
  std::size_t sent = 0;
  while (!(server.modem_sends_binary() && server.modem_takes_binary()) &&
         support::RemainingMs(end) > 0) {
    std::string opening = out.substr(sent);
    sent = out.size();
    Pump(fd, opening, 1, take, 200);
  }
  return out.substr(sent);
}

// A mebibyte from the remote, some 91 s of line at 115200 bit/s, and a quarter of one the other
// way at the same time: every byte value crosses thousands of times, 0xFF doubled and undoubled.
constexpr std::size_t kToComputerBytes = 1024 * 1024;
constexpr std::size_t kToRemoteBytes = 256 * 1024;
// Time enough for the mebibyte on a loaded machine.
constexpr int kTelnetTransferMs = 240000;

TEST(ModemEndToEnd, ATelnetCallCarriesEveryByteOnceAndInOrderBothWays) {
  LoopbackListener listener;
  ModemUnderTest modem({"--speed", "115200"});
  ASSERT_TRUE(modem.ready());
  const std::string to_computer = RandomBytes(kToComputerBytes, 1);
  const std::string to_remote = RandomBytes(kToRemoteBytes, 2);
  TelnetServer server;
  std::thread remote([&] {
    Peer call = listener.Accept();
    if (!call.open()) return;
    // The server speaks first; its data follows once the modem has agreed to binary.
    std::string out = NegotiateBinary(call.fd(), server) + Doubled(to_computer);
    auto take = [&](std::string_view bytes) { return server.Take(bytes, out); };
    Pump(call.fd(), out, to_remote.size() - server.data().size(), take, kTelnetTransferMs);
  });
  const std::string dial = "ATDT" + listener.address();
  EXPECT_EQ(modem.Command(dial, "CONNECT 115200\r\n"), Reply(dial, "CONNECT 115200"));
  std::string from_remote;
  std::string out = to_remote;
  Pump(
      modem.computer().fd(), out, to_computer.size(),
      [&](std::string_view bytes) {
        from_remote += bytes;
        return bytes.size();
      },
      kTelnetTransferMs);
  remote.join();
  EXPECT_TRUE(server.modem_sends_binary());
  EXPECT_TRUE(server.modem_takes_binary());
  ASSERT_EQ(from_remote.size(), to_computer.size());
  EXPECT_TRUE(from_remote == to_computer)
      << "first difference at "
      << std::mismatch(from_remote.begin(), from_remote.end(), to_computer.begin()).first -
             from_remote.begin();
  ASSERT_EQ(server.data().size(), to_remote.size());
  EXPECT_TRUE(server.data() == to_remote)
      << "first difference at "
      << std::mismatch(server.data().begin(), server.data().end(), to_remote.begin()).first -
             server.data().begin();
  // The remote hung up when it had all; the modem says so, and nothing else came.
  EXPECT_EQ(modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(modem.End(), 0);
}

// A remote's first bytes, sent as soon as it takes the call: what the computer gets of them,
// and what the console and ATI4 say the call is. A telnet board offers binary and sends its
// first line at once, before it can have the modem's DO: that line is text, its CR NUL a bare
// CR. A raw remote whose first byte is FFh but whose next starts no negotiation stays raw,
// every byte as it came.
struct FirstBytes {
  const char* name;
  std::string sent;
  std::string received;
  const char* mode;
};

const FirstBytes kFirstBytes[] = {
    {"a telnet board offers binary and greets",
     std::string("\xff\xfb\x00"
                 "A\r\0B\r\nC",
                 10),
     "A\rB\r\nC", "telnet"},
    {"IAC and a NUL", std::string("\xff\x00\x01\x02", 4), std::string("\xff\x00\x01\x02", 4),
     "raw"},
    {"a doubled FFh", "\xff\xff\x10", "\xff\xff\x10", "raw"},
    {"a raw greeting", "Welcome\r\n", "Welcome\r\n", "raw"},
};

TEST(ModemEndToEnd, ARemotesFirstBytesDecideTheCallAndTheConsoleAndI4SayWhatItIs) {
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  std::vector<std::string> addresses;
  for (const FirstBytes& c : kFirstBytes) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener;
    addresses.push_back(listener.address());
    Peer remote;
    std::thread answer([&] {
      remote = listener.Accept();
      remote.Write(c.sent);
    });
    const std::string dial = "ATDT" + listener.address();
    EXPECT_EQ(modem.Command(dial, "CONNECT 57600\r\n"), Reply(dial, "CONNECT 57600"));
    answer.join();
    EXPECT_EQ(modem.computer().Read(c.received.size(), 15000), c.received);
    remote.Close();
    EXPECT_EQ(modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
    const std::string i4 = modem.Command("ATI4");
    EXPECT_NE(i4.find("LAST CALL TO " + listener.address() + " (" + c.mode + "), "),
              std::string::npos)
        << i4;
  }
  EXPECT_EQ(modem.End(), 0);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string peer = addresses[i] + " (" + kFirstBytes[i].mode + ")";
    EXPECT_NE(modem.console().find("Connected to " + peer), std::string::npos) << peer;
    EXPECT_NE(modem.console().find("Call with " + peer + " ended by the remote"), std::string::npos)
        << peer;
  }
}

// ---- Zmodem ----

// The program `name` on the PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

// A directory of the test's own, removed with what is in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char pattern[] = "/tmp/mr-zmodem-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts `argv` in `dir` with its standard input and output on `line` (blocking, as a program
// on a terminal or a socket expects it) and its standard error in `dir`/NAME.stderr, NAME its
// file name (ToldOnStderr() gives it).
pid_t StartOnLine(std::vector<std::string> argv, int line, const std::string& dir) {
  fcntl(line, F_SETFL, fcntl(line, F_GETFL) & ~O_NONBLOCK);
  const std::string err =
      dir + "/" + std::filesystem::path(argv[0]).filename().string() + ".stderr";
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (std::string& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (chdir(dir.c_str()) != 0 || err_fd < 0) _exit(126);
    dup2(line, 0);
    dup2(line, 1);
    dup2(err_fd, 2);
    support::ExecAsFromShell(words.data(), environ);
  }
  return pid;
}

// What `name`, started by StartOnLine() in `dir`, wrote on its standard error.
std::string ToldOnStderr(const TemporaryDirectory& dir, const std::string& name) {
  return ReadFile(dir.path() + "/" + name + ".stderr");
}

// Reads `fd` until it has been quiet for a second: the end of a Zmodem session that the programs
// at either end left unread (the receiver's last ZFIN, the sender's "OO"), which the next
// receiver would take for the end of its own session.
void ReadUntilQuiet(int fd) {
  const auto end = support::DeadlineAfter(15000);
  char buffer[512];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 1000) == 1 && support::RemainingMs(end) > 0;) {
    if (read(fd, buffer, sizeof buffer) <= 0) return;
  }
}

// 128 KiB each way: some 12 s of line at 115200 bit/s.
constexpr std::size_t kZmodemBytes = 128 * 1024 + 77;

TEST(ModemEndToEnd, ZmodemSendsAFileEachWayThroughARawCall) {
  const std::string sz = OnPath("sz");
  const std::string rz = OnPath("rz");
  if (sz.empty() || rz.empty()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
  TemporaryDirectory computer_dir;
  TemporaryDirectory remote_dir;
  ASSERT_FALSE(computer_dir.path().empty());
  ASSERT_FALSE(remote_dir.path().empty());
  const std::string upload = RandomBytes(kZmodemBytes, 3);
  const std::string download = RandomBytes(kZmodemBytes, 4);
  WriteFile(computer_dir.path() + "/upload.bin", upload);
  WriteFile(remote_dir.path() + "/download.bin", download);

  LoopbackListener listener;
  ModemUnderTest modem({"--speed", "115200", "--telnet", "off"});
  ASSERT_TRUE(modem.ready());
  const std::string dial = "ATDT" + listener.address();
  modem.computer().Write(dial + "\r");
  Peer call = listener.Accept();
  ASSERT_TRUE(call.open());
  EXPECT_EQ(modem.computer().ReadUntil("CONNECT 115200\r\n", 15000), Reply(dial, "CONNECT 115200"));
  const int line = modem.computer().fd();
  // The computer uploads, the remote receives; then the other way.
  const pid_t up_receiver = StartOnLine({rz, "-q", "-y"}, call.fd(), remote_dir.path());
  const pid_t up_sender = StartOnLine({sz, "-q", "upload.bin"}, line, computer_dir.path());
  EXPECT_EQ(support::WaitExit(up_sender, 90000, up_receiver), 0)
      << ToldOnStderr(computer_dir, "sz");
  EXPECT_EQ(support::WaitExit(up_receiver, 30000), 0) << ToldOnStderr(remote_dir, "rz");
  ReadUntilQuiet(line);
  ReadUntilQuiet(call.fd());
  const pid_t down_receiver = StartOnLine({rz, "-q", "-y"}, line, computer_dir.path());
  const pid_t down_sender = StartOnLine({sz, "-q", "download.bin"}, call.fd(), remote_dir.path());
  EXPECT_EQ(support::WaitExit(down_sender, 90000, down_receiver), 0)
      << ToldOnStderr(remote_dir, "sz");
  EXPECT_EQ(support::WaitExit(down_receiver, 30000), 0) << ToldOnStderr(computer_dir, "rz");
  EXPECT_TRUE(ReadFile(remote_dir.path() + "/upload.bin") == upload);
  EXPECT_TRUE(ReadFile(computer_dir.path() + "/download.bin") == download)
      << ReadFile(computer_dir.path() + "/download.bin").size() << " bytes received";
  // The remote hangs up; whatever the last Zmodem frames left on the line comes first.
  call.Close();
  const std::string rest = modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000);
  EXPECT_EQ(rest.rfind("\r\nNO CARRIER\r\n"), rest.size() - 14) << ::testing::PrintToString(rest);
  EXPECT_EQ(modem.End(), 0);
}

// ---- the computer hangs up ----

struct ToTheEnd {
  std::string bytes;
  bool ended = false;  // the far end closed the connection
};

// Reads `peer` until its far end has closed the connection, or the deadline.
ToTheEnd ReadToTheEnd(Peer& peer, int limit_ms) {
  ToTheEnd out;
  const auto end = support::DeadlineAfter(limit_ms);
  while (support::RemainingMs(end) > 0) {
    pollfd p{peer.fd(), POLLIN, 0};
    if (poll(&p, 1, support::RemainingMs(end)) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(peer.fd(), buffer, sizeof buffer);
    if (n == 0) {
      out.ended = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The last bytes of `bytes`, printable, for a message.
std::string Tail(const std::string& bytes) {
  return ::testing::PrintToString(
      bytes.substr(bytes.size() - std::min<std::size_t>(40, bytes.size())));
}

constexpr std::string_view kGoodbye = "GOODBYE - THANKS FOR CALLING\r\n";

// A bulletin board on COM1 says goodbye and hangs up (closes its pty) a few milliseconds later,
// or at once: the caller gets the whole line, and then the end of the call, as from a serial
// port whose close lets its output drain before DTR falls. Each program that opens the pty after
// a hang-up finds the modem in command mode, with nothing of the call before.
TEST(ModemEndToEnd, TheGoodbyeWrittenJustBeforeTheHangUpReachesTheCallerWhole) {
  LoopbackListener listener;
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  const std::string dial = "ATDT" + listener.address();
  bool first = true;
  for (const int delay_ms : {0, 1, 2, 5, 10, 20, 50}) {
    SCOPED_TRACE(::testing::Message() << "hang-up " << delay_ms << " ms after the goodbye");
    if (!first) modem.computer() = support::OpenRaw(modem.computer_path());
    first = false;
    ASSERT_TRUE(modem.computer().open());
    EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
    modem.computer().Write(dial + "\r");
    Peer caller = listener.Accept();
    ASSERT_TRUE(caller.open());
    EXPECT_EQ(modem.computer().ReadUntil("CONNECT 57600\r\n", 15000), Reply(dial, "CONNECT 57600"));
    modem.computer().Write(kGoodbye);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    modem.computer().Close();
    const ToTheEnd heard = ReadToTheEnd(caller, 15000);
    EXPECT_EQ(heard.bytes, kGoodbye);
    EXPECT_TRUE(heard.ended);
  }
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("ended by the computer's DTR"), std::string::npos)
      << modem.console();
}

// The computer hangs up in the middle of a call whose remote goes on sending. What was on its way
// to the computer goes with the call: the next program that opens the pty hears nothing of it,
// neither the call's bytes nor its NO CARRIER, and the modem answers it at once.
TEST(ModemEndToEnd, TheNextProgramOnThePtyHearsNothingOfTheCallTheLastOneHungUp) {
  LoopbackListener listener;
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  const std::string dial = "ATDT" + listener.address();
  modem.computer().Write(dial + "\r");
  Peer caller = listener.Accept();
  ASSERT_TRUE(caller.open());
  EXPECT_EQ(modem.computer().ReadUntil("CONNECT 57600\r\n", 15000), Reply(dial, "CONNECT 57600"));
  // The remote sends for as long as the call lasts.
  std::atomic<bool> call_ended{false};
  std::thread remote([&] {
    NonBlocking(caller.fd());
    const std::string chunk = RandomBytes(1024, 5);
    const auto end = support::DeadlineAfter(30000);
    while (support::RemainingMs(end) > 0) {
      pollfd p{caller.fd(), POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[512];
        const ssize_t n = read(caller.fd(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
      if ((p.revents & POLLOUT) &&
          send(caller.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
        break;
      }
    }
    call_ended = support::RemainingMs(end) > 0;
  });
  // The computer takes some of it and hangs up while the rest is on its way; the next program
  // opens the pty once the modem has ended the call (a pty has no DTR: a close is heard only
  // while nobody has the pty open).
  EXPECT_EQ(modem.computer().Read(4096, 15000).size(), 4096u);
  modem.computer().Close();
  remote.join();
  EXPECT_TRUE(call_ended);
  modem.computer() = support::OpenRaw(modem.computer_path());
  ASSERT_TRUE(modem.computer().open());
  const std::string heard = modem.computer().Read(64 * 1024, 1500);
  EXPECT_EQ(heard.size(), 0u) << "the next program heard, at the end: " << Tail(heard);
  const std::string answer = modem.Command("AT");
  EXPECT_TRUE(answer == Reply("AT", "OK")) << "then, at the end: " << Tail(answer);
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("ended by the computer's DTR"), std::string::npos)
      << modem.console();
}

// ---- a download from a bulletin board ----

// What `pid` has read so far (its terminal, for rz), from /proc; 0 once it has gone.
std::uint64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A bulletin board's telnet server sending a file by Zmodem, as a telnet daemon runs its
// programs: sz on a pty of the server's own, the server relaying between that pty and the call
// with the telnet protocol on the call, binary both ways. It takes from sz only what the call's
// socket takes, so that what runs ahead of the computer is what the kernels hold.
class ZmodemBoard {
 public:
  ZmodemBoard(LoopbackListener& listener, const std::string& sz, const std::string& dir)
      : thread_([this, &listener, sz, dir] { Serve(listener, sz, dir); }) {}
  ~ZmodemBoard() { Join(); }
  ZmodemBoard(const ZmodemBoard&) = delete;
  ZmodemBoard& operator=(const ZmodemBoard&) = delete;

  // sz's exit code, once it and the relay have ended.
  int Join() {
    if (thread_.joinable()) thread_.join();
    return sz_exit_;
  }
  // Bytes of sz's the server has put into the call's socket so far (its own telnet doubling
  // of IAC not counted).
  std::uint64_t sent() const { return sent_.load(); }

 private:
  void Serve(LoopbackListener& listener, const std::string& sz, const std::string& dir) {
    call_ = listener.Accept();
    if (!call_.open()) return;
    TelnetServer server;
    std::string out = NegotiateBinary(call_.fd(), server);
    support::PtyPair pty;
    Peer program_side = support::OpenRaw(pty.slave_path());
    const pid_t sender = StartOnLine({sz, "-q", "download.bin"}, program_side.fd(), dir);
    program_side.Close();
    pty.CloseSlave();
    Relay(pty.master(), server, std::move(out), sender);
  }

  // Relays until sz has ended and nothing of its is left to send.
  void Relay(int pty, TelnetServer& server, std::string out, pid_t sender) {
    NonBlocking(pty);
    NonBlocking(call_.fd());
    std::size_t to_program = server.data().size();
    bool half_iac = false;  // the last byte sent was the first of a doubled IAC
    bool ended = false;
    const auto end = support::DeadlineAfter(kBoardMs);
    while (support::RemainingMs(end) > 0) {
      if (!ended) {
        int status = 0;
        if (waitpid(sender, &status, WNOHANG) == sender) {
          ended = true;
          sz_exit_ = support::ExitCode(status);
        }
      }
      pollfd p[2] = {{pty, static_cast<short>(out.empty() ? POLLIN : 0), 0},
                     {call_.fd(), static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0}};
      const int ready = poll(p, 2, 100);
      if (ready == 0 && ended && out.empty()) return;  // sz's pty is drained
      if (ready <= 0) continue;
      if (out.empty() && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t n = read(pty, buffer, sizeof buffer);
        if (n > 0) out += Doubled(std::string_view(buffer, static_cast<std::size_t>(n)));
        // sz has closed its terminal and everything it wrote has been read.
        if ((n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) && ended) return;
      }
      if ((p[1].revents & POLLOUT) != 0 && !out.empty()) {
        const ssize_t n = send(call_.fd(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
          std::uint64_t data = 0;
          for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            if (out[i] == kIac && !half_iac) {
              half_iac = true;
            } else {
              half_iac = false;
              ++data;
            }
          }
          sent_ += data;
          out.erase(0, static_cast<std::size_t>(n));
        }
      }
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t n = read(call_.fd(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        if (n > 0) server.Take(std::string_view(buffer, static_cast<std::size_t>(n)), out);
        // What the computer's rz answers goes to sz, a few bytes at a time.
        while (to_program < server.data().size()) {
          const ssize_t w =
              write(pty, server.data().data() + to_program, server.data().size() - to_program);
          if (w <= 0) break;
          to_program += static_cast<std::size_t>(w);
        }
      }
    }
  }

  // The longest the board serves a call.
  static constexpr int kBoardMs = 240000;

  Peer call_;
  std::atomic<std::uint64_t> sent_{0};
  int sz_exit_ = support::kNotEnded;
  std::thread thread_;
};

// A mebibyte, some 91 s of line at 115200 bit/s, from a board that sends as fast as its kernel
// takes the bytes. Its kernel, the modem's socket and the modem queue what has not reached the
// computer yet; sz gives up when its last frame has not been answered within a minute, so that
// queue must stay well short of a minute of line. How far the sender ran ahead is reported.
constexpr std::size_t kBoardFileBytes = 1024 * 1024;

TEST(ModemEndToEnd, AMebibyteByZmodemFromATelnetBoardArrivesWhole) {
  const std::string sz = OnPath("sz");
  const std::string rz = OnPath("rz");
  if (sz.empty() || rz.empty()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
  TemporaryDirectory computer_dir;
  TemporaryDirectory board_dir;
  ASSERT_FALSE(computer_dir.path().empty());
  ASSERT_FALSE(board_dir.path().empty());
  const std::string file = RandomBytes(kBoardFileBytes, 5);
  WriteFile(board_dir.path() + "/download.bin", file);

  LoopbackListener listener;
  ModemUnderTest modem({"--speed", "115200"});
  ASSERT_TRUE(modem.ready());
  ZmodemBoard board(listener, sz, board_dir.path());
  const std::string dial = "ATDT" + listener.address();
  EXPECT_EQ(modem.Command(dial, "CONNECT 115200\r\n"), Reply(dial, "CONNECT 115200"));
  const pid_t receiver = StartOnLine({rz, "-q", "-y"}, modem.computer().fd(), computer_dir.path());
  // How far the board's bytes ran ahead of what rz had read, looked at every 100 ms.
  std::uint64_t ahead = 0;
  int code = support::kNotEnded;
  for (const auto end = support::DeadlineAfter(kTelnetTransferMs); support::RemainingMs(end) > 0;) {
    const std::uint64_t read = BytesRead(receiver);
    const std::uint64_t sent = board.sent();
    if (sent > read) ahead = std::max(ahead, sent - read);
    int status = 0;
    if (waitpid(receiver, &status, WNOHANG) == receiver) {
      code = support::ExitCode(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (code == support::kNotEnded) code = support::WaitExit(receiver, 0);
  EXPECT_EQ(code, 0) << ToldOnStderr(computer_dir, "rz");
  EXPECT_EQ(board.Join(), 0) << ToldOnStderr(board_dir, "sz");
  const std::string got = ReadFile(computer_dir.path() + "/download.bin");
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), file.begin()).first -
                                  got.begin();
  std::cout << "The board ran at most " << ahead << " bytes ahead of the computer ("
            << ahead * 10 * 1000 / 115200 << " ms of line)\n";
  RecordProperty("board_ahead_bytes", std::to_string(ahead));
  EXPECT_EQ(modem.End(), 0);
}

// ---- incoming calls ----

struct Answering {
  const char* name;
  const char* setup;  // a command typed before the call comes, or ""
  bool by_ata;        // the computer answers with ATA on the first RING
};

class IncomingCallTest : public ::testing::TestWithParam<Answering> {};

TEST_P(IncomingCallTest, TheCallersBytesCrossBothWaysUntilItHangsUp) {
  const Answering& a = GetParam();
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  if (*a.setup != '\0') {
    EXPECT_EQ(modem.Command(a.setup), Reply(a.setup, "OK"));
  }
  Peer caller = support::ConnectTcp(modem.listen_port());
  ASSERT_TRUE(caller.open());
  caller.Write("bytes before the answer");
  if (a.by_ata) {
    EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
    EXPECT_EQ(modem.Command("ATA", "CONNECT 57600\r\n"), Reply("ATA", "CONNECT 57600"));
  } else {
    EXPECT_EQ(modem.computer().ReadUntil("CONNECT 57600\r\n", 15000),
              "\r\nRING\r\n\r\nCONNECT 57600\r\n");
  }
  EXPECT_EQ(modem.computer().Read(23, 15000), "bytes before the answer");
  caller.Write(" and after");
  EXPECT_EQ(modem.computer().Read(10, 15000), " and after");
  modem.computer().Write("to the caller\r\n");
  EXPECT_EQ(caller.Read(15, 15000), "to the caller\r\n");
  caller.Close();
  EXPECT_EQ(modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("ended by the remote"), std::string::npos) << modem.console();
}

INSTANTIATE_TEST_SUITE_P(ModemEndToEnd, IncomingCallTest,
                         ::testing::Values(Answering{"Ata", "", true},
                                           Answering{"AutoAnswer", "ATS0=1", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
