// The terminal's modes while the program runs, and their restoring on every way out: the
// destructor, Restore(), exit() through atexit(), and a second break signal.
#include "platform/host/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>

#include "platform/host/terminal/break_signals.h"
#include "support/pty_pair.h"
#include "support/terminal_modes.h"

namespace {

using support::ExpectSame;
using support::Modes;

TEST(Terminal, KeyboardModesAreNonCanonicalWithoutEchoAndKeepSignals) {
  termios cooked{};
  cooked.c_lflag = ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;
  cooked.c_cc[VMIN] = 0;
  cooked.c_cc[VINTR] = 3;
  const termios t = host::KeyboardModes(cooked);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL), 0u);
  EXPECT_TRUE(t.c_lflag & ISIG);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(t.c_cc[VINTR], 3);
}

TEST(Terminal, ScreenModesTurnOnlyOutputProcessingOff) {
  termios cooked{};
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO;
  const termios t = host::ScreenModes(cooked);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag, cooked.c_lflag);
}

TEST(Terminal, OneTerminalForBothTakesBothChangesAndGetsBackItsOriginal) {
  support::PtyPair pty;
  const termios original = Modes(pty.slave());
  ASSERT_TRUE(original.c_lflag & ICANON);
  ASSERT_TRUE(original.c_oflag & OPOST);
  {
    host::Terminal terminal(pty.slave(), pty.slave());
    EXPECT_TRUE(terminal.input_is_terminal());
    EXPECT_TRUE(terminal.output_is_terminal());
    const termios running = Modes(pty.slave());
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(running.c_lflag & ISIG);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);
  }
  ExpectSame(Modes(pty.slave()), original);
}

TEST(Terminal, TwoTerminalsEachGetOnlyTheirOwnChange) {
  support::PtyPair in;
  support::PtyPair out;
  const termios in_original = Modes(in.slave());
  const termios out_original = Modes(out.slave());
  {
    host::Terminal terminal(in.slave(), out.slave());
    EXPECT_EQ(Modes(in.slave()).c_lflag & ICANON, 0u);
    EXPECT_TRUE(Modes(in.slave()).c_oflag & OPOST);
    EXPECT_TRUE(Modes(out.slave()).c_lflag & ICANON);
    EXPECT_EQ(Modes(out.slave()).c_oflag & OPOST, 0u);
    terminal.Restore();
    ExpectSame(Modes(in.slave()), in_original);
    ExpectSame(Modes(out.slave()), out_original);
  }
  ExpectSame(Modes(in.slave()), in_original);
}

TEST(Terminal, DescriptorsThatAreNotTerminalsAreLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    host::Terminal terminal(fds[0], fds[1]);
    EXPECT_FALSE(terminal.input_is_terminal());
    EXPECT_FALSE(terminal.output_is_terminal());
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(Terminal, ExitWithoutUnwindingRestoresThroughAtexit) {
  support::PtyPair pty;
  const termios original = Modes(pty.slave());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Never destroyed: only the atexit() handler can put the terminal back.
    alignas(host::Terminal) static unsigned char storage[sizeof(host::Terminal)];
    new (storage) host::Terminal(pty.slave(), pty.slave());
    std::exit(Modes(pty.slave()).c_lflag & ICANON ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the child saw its modes in force
  ExpectSame(Modes(pty.slave()), original);
}

// Runs `body` in a child process that leads a new session whose controlling terminal is the
// pty's slave (so the child's group is the terminal's foreground group), and returns the code
// the child exits with: `body`'s, or 10 when the terminal could not be made the controlling one.
template <typename Body>
int ExitCodeInSessionOf(const support::PtyPair& pty, Body body) {
  const pid_t leader = fork();
  if (leader < 0) return -1;
  if (leader == 0) {
    setsid();
    if (ioctl(pty.slave(), TIOCSCTTY, 0) != 0) _exit(10);
    _exit(body());
  }
  int status = 0;
  if (waitpid(leader, &status, 0) != leader || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Terminal, InTheBackgroundOfItsTerminalItLeavesTheModesAlone) {
  support::PtyPair pty;
  const termios original = Modes(pty.slave());
  const int code = ExitCodeInSessionOf(pty, [&pty] {
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);  // a background job of that session
      // Changing the modes from here would stop the process with SIGTTOU; it must not try.
      signal(SIGTTOU, SIG_DFL);
      host::Terminal terminal(pty.slave(), pty.slave());
      _exit(terminal.in_background() && terminal.input_is_terminal() ? 0 : 11);
    }
    int status = 0;
    waitpid(job, &status, WUNTRACED);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 12;
  });
  EXPECT_EQ(code, 0);
  ExpectSame(Modes(pty.slave()), original);
}

// The case a user meets every time: started from the shell, in front, on the controlling
// terminal. The modes change while it runs and come back when it ends.
TEST(Terminal, InTheForegroundOfItsTerminalItTakesTheTerminalAndGivesItBack) {
  support::PtyPair pty;
  const termios original = Modes(pty.slave());
  const int code = ExitCodeInSessionOf(pty, [&pty] {
    {
      host::Terminal terminal(pty.slave(), pty.slave());
      if (terminal.in_background()) return 11;
      if (!terminal.input_is_terminal() || !terminal.output_is_terminal()) return 12;
      const termios running = Modes(pty.slave());
      if ((running.c_lflag & ICANON) != 0 || (running.c_oflag & OPOST) != 0) return 13;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  ExpectSame(Modes(pty.slave()), original);
}

TEST(Terminal, ATerminalThatIsNotTheControllingOneIsNotInTheBackground) {
  support::PtyPair pty;
  host::Terminal terminal(pty.slave(), pty.slave());  // not our controlling terminal at all
  EXPECT_FALSE(terminal.in_background());
}

// The stop handler is the program's only while it has modes of its own on a terminal, and
// a stop that was ignored when it started stays ignored.
TEST(Terminal, TheStopHandlerIsThereOnlyWhileItsModesAre) {
  struct Case {
    const char* what;
    bool on_terminal;
    void (*before)(int);
    bool handled;
  };
  const Case cases[] = {{"terminal", true, SIG_DFL, true},
                        {"terminal, stop ignored", true, SIG_IGN, false},
                        {"pipes", false, SIG_DFL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction before {};
    before.sa_handler = c.before;
    struct sigaction saved {};
    sigaction(SIGTSTP, &before, &saved);
    support::PtyPair pty;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
      host::Terminal terminal(c.on_terminal ? pty.slave() : fds[0],
                              c.on_terminal ? pty.slave() : fds[1]);
      struct sigaction during {};
      sigaction(SIGTSTP, nullptr, &during);
      EXPECT_EQ(during.sa_handler != SIG_DFL && during.sa_handler != SIG_IGN, c.handled);
      if (!c.handled) {
        EXPECT_EQ(during.sa_handler, c.before);
      }
    }
    struct sigaction after {};
    sigaction(SIGTSTP, &saved, &after);
    EXPECT_EQ(after.sa_handler, c.before);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(Terminal, ASecondSignalRestoresAndLeavesAtOnceWith255) {
  support::PtyPair pty;
  const termios original = Modes(pty.slave());
  EXPECT_EXIT(
      {
        host::BreakSignals signals;
        host::Terminal terminal(pty.slave(), pty.slave());
        // No runtime takes the first: it waits for one. The second is the emergency exit.
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::exit(1);
      },
      ::testing::ExitedWithCode(255), "");
  ExpectSame(Modes(pty.slave()), original);
}

}  // namespace
