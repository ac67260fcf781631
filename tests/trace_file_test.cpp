// Where a trace may go: a regular file (made or emptied), or anything that takes a stream of
// lines (a fifo that is read, a character device); opening never waits, a fifo nobody reads
// is refused with words that say so, and a block device is neither opened nor written.
#include "platform/host/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/unique_fd.h"
#include "support/file_kinds.h"

namespace {

TEST(TraceFile, AFifoThatNobodyReadsIsRefusedAndOneThatIsReadTakesTheTrace) {
  support::ScratchDirectory dir;
  const std::string path = dir.Path("trace");
  ASSERT_TRUE(support::MakeFile(support::FileKind::Fifo, path));
  host::TraceFile file;
  EXPECT_EQ(file.Open(path), ENXIO);
  EXPECT_EQ(file.why(), "a fifo that no program reads");

  const sys::UniqueFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_EQ(file.Open(path), 0) << file.why();
  EXPECT_EQ(file.why(), "");
  // Writes wait for the reader rather than fail when the pipe is full.
  EXPECT_EQ(fcntl(reader.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(file.Write("0 out 3FB 80\n", 13), 0);
  EXPECT_EQ(file.Finish(), 0);
  char got[32] = {};
  EXPECT_EQ(read(reader.get(), got, sizeof got), 13);
  EXPECT_EQ(std::string(got), "0 out 3FB 80\n");
  EXPECT_EQ(support::Describe(path), "fifo");
}

TEST(TraceFile, ASocketIsNamedForWhatItIs) {
  support::ScratchDirectory dir;
  const std::string path = dir.Path("trace");
  ASSERT_TRUE(support::MakeFile(support::FileKind::Socket, path));
  host::TraceFile file;
  EXPECT_EQ(file.Open(path), ENXIO);
  EXPECT_EQ(file.why(), "a socket, not a file");
}

TEST(TraceFile, ACharacterDeviceTakesTheTrace) {
  host::TraceFile file;
  ASSERT_EQ(file.Open("/dev/null"), 0) << file.why();
  EXPECT_EQ(file.Write("0 out 3FB 80\n", 13), 0);
}

TEST(TraceFile, ABlockDeviceIsRefusedUnopened) {
  if (geteuid() != 0) GTEST_SKIP() << "a device node is made by the superuser only";
  support::ScratchDirectory dir;
  const std::string path = dir.Path("disk");
  // A disk's number that no disk has, so that nothing could come of a fault here.
  ASSERT_EQ(mknod(path.c_str(), S_IFBLK | 0600, makedev(259, 1048575)), 0);
  host::TraceFile file;
  EXPECT_EQ(file.Open(path), ENOTSUP);
  EXPECT_EQ(file.why(), "a block device; a trace goes to a file, a fifo or a character device");
  EXPECT_EQ(support::Describe(path), "block device");
}

TEST(TraceFile, WhyTellsTheErrnoOfAFileThatCannotBeMade) {
  host::TraceFile file;
  EXPECT_EQ(file.Open("/nonexistent/dir/trace.log"), ENOENT);
  EXPECT_EQ(file.why(), "No such file or directory");
}

}  // namespace
