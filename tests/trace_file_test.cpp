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
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "support/file_kinds.h"

namespace {

// Neither can be opened for writing now (both say ENXIO): each is named for what it is.
TEST(TraceFile, AFifoThatNobodyReadsAndASocketAreRefusedInWords) {
  struct Case {
    support::FileKind kind;
    const char* why;
  };
  for (const Case c : {Case{support::FileKind::Fifo, "a fifo that no program reads"},
                       Case{support::FileKind::Socket, "a socket, not a file"}}) {
    SCOPED_TRACE(support::KindName(c.kind));
    support::ScratchDirectory dir;
    const std::string path = dir.Path("trace");
    ASSERT_TRUE(support::MakeFile(c.kind, path));
    host::TraceFile file;
    EXPECT_EQ(file.Open(path), ENXIO);
    EXPECT_EQ(file.why(), c.why);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"trace"});
  }
}

// The writes wait for the reader: a trace far larger than a pipe holds arrives whole.
TEST(TraceFile, AFifoThatIsReadTakesTheWholeTrace) {
  support::ScratchDirectory dir;
  const std::string path = dir.Path("trace");
  ASSERT_TRUE(support::MakeFile(support::FileKind::Fifo, path));
  const sys::UniqueFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  host::TraceFile file;
  ASSERT_EQ(file.Open(path), 0) << file.why();
  EXPECT_EQ(file.why(), "");
  fcntl(reader.get(), F_SETFL, fcntl(reader.get(), F_GETFL) & ~O_NONBLOCK);
  std::string got;
  std::thread reading([&] {
    char buffer[4096];
    for (ssize_t n = 0; (n = read(reader.get(), buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const std::string line = "12345678 out 3FB 80\n";
  std::string sent;
  while (sent.size() < 1024 * 1024) sent += line;
  EXPECT_EQ(file.Write(sent.data(), sent.size()), 0);
  EXPECT_EQ(file.Finish(), 0);
  reading.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_EQ(support::Describe(path), "fifo");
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
