// Lines to the user on standard error: a notice names the program, an announcement and the
// runtime's report (through StandardErrorReporter) stand as they are, and every one of them ends
// in CR LF on a terminal (whose output processing is off while the program runs) and in a bare
// LF anywhere else.
#include "platform/host/notice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/host_peer.h"
#include "support/pty_pair.h"

namespace {

// Standard error goes to `fd` for as long as this lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StandardErrorTo() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_;
};

struct LineCase {
  const char* name;
  void (*say)();
  const char* line;  // as it must appear, without its end
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StandardErrorLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StandardErrorLine, OnATerminalEndsInCrLf) {
  support::PtyPair pty;
  support::Peer terminal = support::OpenRaw(pty.slave_path());  // no output processing
  support::Peer screen(dup(pty.master()));
  {
    StandardErrorTo to(terminal.fd());
    GetParam().say();
  }
  const std::string expected = std::string(GetParam().line) + "\r\n";
  EXPECT_EQ(screen.Read(expected.size()), expected);
  EXPECT_EQ(screen.Drain(), "");
}

TEST_P(StandardErrorLine, ElsewhereEndsInLf) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  support::Peer reader(fds[0]);
  {
    support::Peer writer(fds[1]);
    StandardErrorTo to(writer.fd());
    GetParam().say();
  }
  EXPECT_EQ(reader.Read(1000, 1000), std::string(GetParam().line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StandardErrorLine,
    ::testing::Values(
        LineCase{"Notice", [] { host::Notice("COM2: /dev/ttyUSB9: no such device"); },
                 "modem-responder: COM2: /dev/ttyUSB9: no such device"},
        LineCase{"Announce", [] { host::Announce("COM1: /dev/pts/3"); }, "COM1: /dev/pts/3"},
        LineCase{"RunTimeErrorReport",
                 [] { host::StandardErrorReporter().Report("Run-time error: a heap block"); },
                 "Run-time error: a heap block"}),
    [](const ::testing::TestParamInfo<LineCase>& tp) { return std::string(tp.param.name); });

}  // namespace
