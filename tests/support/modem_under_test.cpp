#include "support/modem_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace support {
namespace {

std::vector<std::string> ModemArguments(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--program", "hayes", "--listen", "0", "--color", "never"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The port in "COM2: exchange, calls in on 127.0.0.1:PORT", or 0.
std::uint16_t ListenPortIn(const std::string& line) {
  const std::string prefix = "COM2: exchange, calls in on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0 || !AllDigits(line.substr(prefix.size()))) return 0;
  return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

}  // namespace

ModemUnderTest::ModemUnderTest(const std::vector<std::string>& extra,
                               const std::vector<std::string>& launcher)
    : program_(ModemArguments(extra), ProgramUnderTest::Console::Terminal, terminal_.slave(), -1,
               Shell{}, {}, launcher) {
  screen_ = Peer(dup(terminal_.master()));
  computer_path_ = PtsIn(program_.StderrLine());
  computer_ = OpenRaw(computer_path_);
  listen_port_ = ListenPortIn(program_.StderrLine());
}

std::string ModemUnderTest::Command(std::string_view line, std::string_view last) {
  computer_.Write(std::string(line) + "\r");
  return computer_.ReadUntil(last, 15000);
}

std::string ModemUnderTest::Escape() {
  // The guard time before and after is one second (S12 = 50); a little more on each side.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  computer_.Write("+++");
  return computer_.ReadUntil("\r\nOK\r\n", 15000);
}

bool ModemUnderTest::ConsoleShows(std::string_view pattern, int limit_ms) {
  const std::string shown = screen_.ReadUntil(pattern, limit_ms);
  console_ += shown;
  return shown.find(pattern) != std::string::npos;
}

int ModemUnderTest::End() {
  screen_.Write("q");
  const int code = program_.Wait(20000);
  console_ += screen_.ReadUntil("Ports closed.\r\n");
  return code;
}

LoopbackListener::LoopbackListener(int receive_buffer) {
  fd_ = ListenOnLoopback(port_);
  // A call accepted takes the listener's buffer sizes.
  if (fd_ >= 0 && receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

std::string LoopbackListener::address() const { return "127.0.0.1:" + std::to_string(port_); }

Peer LoopbackListener::Accept(int limit_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, limit_ms) != 1) return Peer();
  return Peer(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace support
