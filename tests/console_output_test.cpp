// The console's output queue: the way it writes each kind of descriptor without blocking and
// without changing the description it shares with others, and its bound with the reserve kept
// for the last word.
#include "platform/host/terminal/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/pty_pair.h"

namespace {

using host::ConsoleOutput;
using Way = ConsoleOutput::Way;

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Each kind of descriptor: written the way it needs, the shared description left blocking, and
// the bytes arriving at the other end.
TEST(ConsoleOutput, EachKindOfDescriptorIsWrittenWithoutChangingWhatItShares) {
  struct Kind {
    const char* name;
    Way way;
  };
  for (const Kind& kind :
       {Kind{"pipe", Way::Private}, Kind{"pty slave", Way::Private}, Kind{"socket", Way::Socket},
        Kind{"pty master", Way::Guarded}, Kind{"file", Way::Plain}}) {
    SCOPED_TRACE(kind.name);
    const std::string name = kind.name;
    int write_fd = -1;
    int read_fd = -1;
    int fds[2] = {-1, -1};
    support::PtyPair pty;
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &raw), 0);
    char path[] = "/tmp/mr-console-output-XXXXXX";
    if (name == "pipe") {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      read_fd = fds[0];
      write_fd = fds[1];
    } else if (name == "socket") {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      read_fd = fds[0];
      write_fd = fds[1];
    } else if (name == "pty slave") {
      read_fd = pty.master();
      write_fd = pty.slave();
    } else if (name == "pty master") {
      read_fd = pty.slave();
      write_fd = pty.master();
    } else {
      write_fd = mkstemp(path);
      ASSERT_GE(write_fd, 0);
      read_fd = open(path, O_RDONLY | O_CLOEXEC);
      unlink(path);
    }
    {
      ConsoleOutput out(write_fd);
      EXPECT_EQ(out.way(), kind.way);
      EXPECT_TRUE(out.Reaches(write_fd));
      EXPECT_FALSE(out.Reaches(-1));
      ASSERT_TRUE(out.Append("AT\r\nOK\r\n"));
      EXPECT_TRUE(out.Flush());
      EXPECT_EQ(out.waiting(), 0u);
      EXPECT_FALSE(NonBlocking(write_fd));
      EXPECT_EQ(ReadAvailable(read_fd), "AT\r\nOK\r\n");
    }
    if (name == "pipe" || name == "socket") {
      close(fds[0]);
      close(fds[1]);
    } else if (name == "file") {
      close(write_fd);
      close(read_fd);
    }
  }
}

TEST(ConsoleOutput, AFullQueueRefusesWholePiecesButKeepsItsReserve) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    constexpr std::size_t kCapacity = 256;
    ConsoleOutput out(fds[1], kCapacity);
    const std::string piece(kCapacity - ConsoleOutput::kReserve - 2, 'x');
    EXPECT_TRUE(out.Append(piece));
    EXPECT_FALSE(out.Append("abc"));  // one byte too many: refused whole
    EXPECT_TRUE(out.Append("ab"));
    EXPECT_FALSE(out.Append("c"));
    EXPECT_TRUE(out.Append(std::string(ConsoleOutput::kReserve, 'r'), /*use_reserve=*/true));
    EXPECT_FALSE(out.Append("c", /*use_reserve=*/true));
    EXPECT_EQ(out.waiting(), kCapacity);
    EXPECT_EQ(out.Drain(std::chrono::milliseconds(1000)), 0u);
    EXPECT_EQ(ReadAvailable(fds[0]), piece + "ab" + std::string(ConsoleOutput::kReserve, 'r'));
  }
  close(fds[0]);
  close(fds[1]);
}

// A pipe whose reader is gone: the output ends for good, quietly, and takes what comes after.
TEST(ConsoleOutput, ADescriptorThatFailsForGoodTakesEverythingIntoNowhere) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // As the program runs: a closed pipe is an error where it happens, not a signal.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  {
    ConsoleOutput out(fds[1]);
    close(fds[0]);
    ASSERT_TRUE(out.Append("AT\r\n"));
    EXPECT_TRUE(out.Flush());
    EXPECT_TRUE(out.broken());
    EXPECT_TRUE(out.Append("OK\r\n"));
    EXPECT_EQ(out.waiting(), 0u);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
}

}  // namespace
