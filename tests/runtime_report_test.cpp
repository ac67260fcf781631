// What the runtime tells the user, and through what: a run-time error's report goes to the
// reporter of the runtime's configuration, once, as one line, before the exit hooks run; with no
// reporter it is only kept. A service called with no runtime at all is a fault of the wiring,
// thrown as a logic_error that names it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/reporter.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"

namespace {

class KeptReports : public rt::Reporter {
 public:
  void Report(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// What the reporter held when the exit hook ran.
std::vector<std::string> g_reports_at_hook;
KeptReports* g_reporter = nullptr;
void NoteReportsAtHook() { g_reports_at_hook = g_reporter->lines; }

void FreeWithTheWrongSize() { rt::Free(rt::Allocate(10), 11); }

TEST(RuntimeReport, ARunTimeErrorIsReportedOnceAsOneLineBeforeTheExitHooks) {
  pc::Machine machine;
  KeptReports reporter;
  g_reporter = &reporter;
  g_reports_at_hook.clear();
  rt::Runtime runtime(machine, rt::RuntimeConfig{.reporter = &reporter});
  rt::SetExitHook(&NoteReportsAtHook);
  EXPECT_EQ(rt::RunProgram(runtime, {}, &FreeWithTheWrongSize), 1);
  ASSERT_EQ(reporter.lines.size(), 1u);
  EXPECT_EQ(reporter.lines[0], runtime.last_error());
  EXPECT_EQ(reporter.lines[0].rfind("Run-time error: ", 0), 0u) << reporter.lines[0];
  EXPECT_EQ(reporter.lines[0].find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(g_reports_at_hook, reporter.lines);
  g_reporter = nullptr;
}

TEST(RuntimeReport, WithoutAReporterTheErrorIsOnlyKept) {
  pc::Machine machine;
  rt::Runtime runtime(machine);
  EXPECT_EQ(rt::RunProgram(runtime, {}, &FreeWithTheWrongSize), 1);
  EXPECT_EQ(runtime.last_error().rfind("Run-time error: ", 0), 0u) << runtime.last_error();
}

TEST(RuntimeReport, AServiceCalledWithNoRuntimeIsALogicErrorThatNamesIt) {
  try {
    rt::WriteChar('x');
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a runtime service was called with no runtime");
  }
}

}  // namespace
