// The keyboard on Linux: a key on a terminal is seen without being read, so it is still there
// afterwards; the poller is woken by a key but not kept awake by one; and standard input that
// is not a terminal, where a byte counts as a key and end of file means there is no keyboard.
#include "platform/host/terminal/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "support/pty_pair.h"
#include "support/real_time_machine.h"

namespace {

class KeysTest : public support::RealTimeMachineTest {};

// The slave as the program's terminal would be: non-canonical, so one byte is a key.
void Keyboard(int fd) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

void WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
}

TEST_F(KeysTest, AKeyOnATerminalIsSeenAndLeftWhereItIs) {
  support::PtyPair pty;
  Keyboard(pty.slave());
  host::TerminalKeys keys(pty.slave(), true, poller);
  EXPECT_FALSE(keys.KeyWaiting());
  ASSERT_EQ(write(pty.master(), "q", 1), 1);
  WaitReadable(pty.slave());
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_TRUE(keys.present());
  char c = 0;
  ASSERT_EQ(read(pty.slave(), &c, 1), 1);  // the shell's, afterwards
  EXPECT_EQ(c, 'q');
  EXPECT_FALSE(keys.KeyWaiting());
}

TEST_F(KeysTest, AKeyWakesTheIdleMachineButDoesNotKeepItAwake) {
  support::PtyPair pty;
  Keyboard(pty.slave());
  host::TerminalKeys keys(pty.slave(), true, poller);
  ASSERT_EQ(write(pty.master(), "q", 1), 1);
  EXPECT_EQ(poller.PollFor(-1), 1);
  // The key is still there, unread; a wait must not end at once because of it.
  EXPECT_EQ(poller.PollFor(0), 0);
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_EQ(poller.PollFor(0), 0);
}

TEST_F(KeysTest, AfterAKeyIsTakenAwayTheWatchComesBack) {
  support::PtyPair pty;
  Keyboard(pty.slave());
  host::TerminalKeys keys(pty.slave(), true, poller);
  ASSERT_EQ(write(pty.master(), "q", 1), 1);
  WaitReadable(pty.slave());
  EXPECT_TRUE(keys.KeyWaiting());
  char c;
  ASSERT_EQ(read(pty.slave(), &c, 1), 1);
  EXPECT_FALSE(keys.KeyWaiting());
  ASSERT_EQ(write(pty.master(), "r", 1), 1);
  EXPECT_EQ(poller.PollFor(-1), 1);
}

TEST_F(KeysTest, NotATerminalAByteIsAKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  host::TerminalKeys keys(fds[0], false, poller);
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_TRUE(keys.present());
  ASSERT_EQ(write(fds[1], "xy", 2), 2);
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_TRUE(keys.KeyWaiting());  // one byte stands for the key; it stays "waiting"
  char rest = 0;
  ASSERT_EQ(read(fds[0], &rest, 1), 1);
  EXPECT_EQ(rest, 'y');
  close(fds[0]);
  close(fds[1]);
}

TEST_F(KeysTest, NotATerminalEndOfFileMeansNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  host::TerminalKeys keys(fds[0], false, poller);
  close(fds[1]);
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_FALSE(keys.present());
  EXPECT_FALSE(keys.KeyWaiting());
  // Nothing left for the poller to wake on: end of file is "readable" for ever.
  EXPECT_EQ(poller.PollFor(0), 0);
  close(fds[0]);
}

TEST_F(KeysTest, DevNullIsNoKeyboard) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  host::TerminalKeys keys(fd, false, poller);
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_FALSE(keys.present());
  close(fd);
}

}  // namespace
