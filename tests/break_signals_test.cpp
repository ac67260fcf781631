// SIGINT, SIGTERM and SIGHUP as user breaks of a program running on the runtime: exit code
// 255 at the next boundary, "^C" only for SIGINT, a signal that came before the runtime was
// attached or after it was let go, and the dispositions put back afterwards.
#include "platform/host/terminal/break_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/pc/hardware.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "support/user_break.h"

namespace {

constinit int g_signal = 0;
constinit bool g_reached_after = false;

void RaiseAndGoOn() {
  rt::WriteText("ab");
  std::raise(g_signal);
  pc::InPort(0x21);  // the next boundary
  g_reached_after = true;
}

struct Case {
  int signal;
  const char* screen;
};

TEST(BreakSignals, EachSignalEndsTheProgramAt255AndOnlySigintShowsCaretC) {
  const Case cases[] = {{SIGINT, "ab^C"}, {SIGTERM, "ab"}, {SIGHUP, "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    pc::Machine machine;
    rt::Runtime runtime(machine);
    host::BreakSignals signals;
    const auto attached = signals.Attach(runtime);
    g_signal = c.signal;
    g_reached_after = false;
    EXPECT_EQ(rt::RunProgram(runtime, {}, RaiseAndGoOn), 255);
    EXPECT_FALSE(g_reached_after);
    EXPECT_EQ(runtime.console().screen_text(), c.screen);
    EXPECT_EQ(host::BreakSignals::count(), 1);
  }
}

TEST(BreakSignals, ASignalBeforeTheRuntimeIsAttachedEndsTheProgramAtItsFirstBoundary) {
  pc::Machine machine;
  rt::Runtime runtime(machine);
  host::BreakSignals signals;
  std::raise(SIGTERM);  // while the machine is being set up
  const auto attached = signals.Attach(runtime);
  g_reached_after = false;
  EXPECT_EQ(rt::RunProgram(runtime, {},
                           [] {
                             pc::InPort(0x21);
                             g_reached_after = true;
                           }),
            255);
  EXPECT_FALSE(g_reached_after);
  EXPECT_EQ(runtime.console().screen_text(), "");
}

TEST(BreakSignals, ASignalAfterTheRuntimeIsLetGoIsKeptForTheNextOne) {
  host::BreakSignals signals;
  {
    pc::Machine machine;
    rt::Runtime runtime(machine);
    const auto attached = signals.Attach(runtime);
  }
  std::raise(SIGINT);  // no runtime to tell: kept
  pc::Machine machine;
  rt::Runtime runtime(machine);
  const auto attached = signals.Attach(runtime);
  EXPECT_TRUE(support::EndsAtItsFirstBoundary(runtime));
  EXPECT_EQ(runtime.console().screen_text(), "^C");
}

TEST(BreakSignals, ThePreviousDispositionsComeBack) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    host::BreakSignals signals;
    struct sigaction during {};
    sigaction(SIGPIPE, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
