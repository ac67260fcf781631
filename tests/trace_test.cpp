// The bus trace written to a file: the lines are in the file whenever the machine waits, not
// only at the end; a file that cannot take them is reported once, with the reason, and the
// trace stops while the machine goes on.
#include "platform/pc/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

namespace {

// A file of the test's own, removed at the end.
struct TemporaryFile {
  TemporaryFile() {
    char pattern[] = "/tmp/mr-trace-XXXXXX";
    close(mkstemp(pattern));
    path = pattern;
  }
  ~TemporaryFile() { unlink(path.c_str()); }
  std::string Text() const {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string path;
};

TEST(Trace, TheLinesAreInTheFileOnceFlushedWhileTheTraceGoesOn) {
  TemporaryFile file;
  pc::Trace trace;
  ASSERT_TRUE(trace.RecordToFile(file.path));
  trace.PortWrite(1500, 0x3FB, 0x80);
  trace.PortRead(12'000'999, 0x3FA, 0x01);
  trace.Interrupt(12'001'000, 0x0C);
  trace.Flush();
  EXPECT_EQ(file.Text(), "1 out 3FB 80\n12000 in 3FA 01\n12001 int 0C\n");
  EXPECT_TRUE(trace.on());
  EXPECT_EQ(trace.error(), 0);
}

TEST(Trace, AFileThatFailsIsReportedOnceAndTheTraceStops) {
  pc::Trace trace;
  std::vector<int> reported;
  trace.set_failure_handler([&](int error) { reported.push_back(error); });
  ASSERT_TRUE(trace.RecordToFile("/dev/full"));  // opens, but takes no byte
  trace.PortWrite(0, 0x3FB, 0x80);
  trace.Flush();
  EXPECT_EQ(reported, std::vector<int>{ENOSPC});
  EXPECT_EQ(trace.error(), ENOSPC);
  EXPECT_FALSE(trace.on());
  // Nothing more is tried, nor said again, up to the end.
  trace.PortWrite(1000, 0x3FC, 0x0B);
  trace.Flush();
  trace.Stop();
  EXPECT_EQ(reported, std::vector<int>{ENOSPC});
  EXPECT_EQ(trace.error(), ENOSPC);
}

// The machine writes its trace out before it waits for a while, so that a failure is known,
// and the file current, whenever the program is idle.
TEST(Trace, TheMachineWritesItOutBeforeItWaits) {
  TemporaryFile file;
  pc::Machine machine;
  ASSERT_TRUE(machine.trace().RecordToFile(file.path));
  machine.Out(0x21, 0xB8);
  machine.WaitUntil(machine.clock().Now() + pc::kTraceFlushWait);
  EXPECT_EQ(file.Text(), "0 out 021 B8\n");

  std::vector<int> reported;
  machine.trace().set_failure_handler([&](int error) { reported.push_back(error); });
  ASSERT_TRUE(machine.trace().RecordToFile("/dev/full"));
  machine.Out(0x21, 0xB8);
  machine.WaitUntil(machine.clock().Now() + pc::kTraceFlushWait);
  EXPECT_EQ(reported, std::vector<int>{ENOSPC});
  // The machine goes on without its trace.
  machine.Out(0x21, 0xB8);
  EXPECT_EQ(machine.In(0x21), 0xB8);
}

}  // namespace
