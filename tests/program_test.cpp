// The program's wiring taken down on a way out that is not the ordinary end: an exception
// from the program once everything is wired must leave no global pointing at what has gone.
#include "app/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <stdexcept>

#include "platform/host/notice.h"
#include "platform/host/terminal/break_signals.h"
#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"
#include "support/user_break.h"

namespace {

constinit bool g_wired = false;

int ThrowOnceWired(rt::Runtime& runtime) {
  g_wired = runtime.console().observer() != nullptr;
  throw std::runtime_error("the program failed");
}

TEST(ProgramWiring, AnExceptionOnceTheRuntimeIsAttachedLeavesNoGlobalPointingAtIt) {
  app::Options options;
  options.com[0] = {};  // no pty to make
  options.color = host::ColorWhen::Never;
  const std::terminate_handler terminate_before = std::get_terminate();
  host::BreakSignals signals;
  g_wired = false;
  EXPECT_THROW(app::Run(options, signals, ThrowOnceWired), std::runtime_error);
  EXPECT_TRUE(g_wired);
  EXPECT_EQ(host::notice_sink(), nullptr);
  EXPECT_EQ(std::get_terminate(), terminate_before);

  // A signal now, while the handlers are still installed, reaches neither the runtime nor the
  // poller that have gone: it is kept, and the next runtime attached ends at its first boundary.
  std::raise(SIGTERM);
  EXPECT_EQ(host::BreakSignals::count(), 1);
  pc::Machine machine;
  rt::Runtime runtime(machine);
  const auto attached = signals.Attach(runtime);
  EXPECT_TRUE(support::EndsAtItsFirstBoundary(runtime));
}

}  // namespace
