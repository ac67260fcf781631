// A small file read whole from a path that may name anything: only a regular file is opened
// and read, what else the path names is told in words, and nothing waits on a fifo.
#include "platform/posix/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/file_kinds.h"

namespace {

using support::FileKind;

struct WholeFileCase {
  FileKind kind;
  std::string bytes;   // a file's, where the kind is one
  const char* reason;  // why it is not read; null: it is, with the bytes
  int error;           // the errno, where that is why
};

class WholeFileTest : public ::testing::TestWithParam<WholeFileCase> {};

constexpr std::size_t kLimit = 16;

TEST_P(WholeFileTest, OnlyARegularFileIsReadAndAnythingElseIsNamed) {
  const WholeFileCase& c = GetParam();
  support::ScratchDirectory dir;
  const std::string path = dir.Path("book");
  if (!support::MakeFile(c.kind, path, c.bytes)) GTEST_SKIP() << "cannot be made here";
  const std::string before = support::Describe(path);
  sys::WholeFile file;
  {
    const support::AsNobody nobody;
    file = sys::ReadWholeFile(path, kLimit);
  }
  if (c.reason == nullptr) {
    ASSERT_TRUE(file.bytes.has_value()) << file.Reason();
    EXPECT_EQ(*file.bytes, c.bytes);
  } else {
    EXPECT_FALSE(file.bytes.has_value());
    EXPECT_EQ(file.Reason(), c.reason);
    EXPECT_EQ(file.error, c.error);
  }
  EXPECT_EQ(support::Describe(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WholeFileTest,
    ::testing::Values(
        WholeFileCase{FileKind::Regular, "5551212 bbs\n", nullptr, 0},
        WholeFileCase{FileKind::Regular, "", nullptr, 0},
        WholeFileCase{FileKind::Regular, std::string(kLimit, 'x'), nullptr, 0},
        WholeFileCase{FileKind::Regular, std::string(kLimit + 1, 'x'), "File too large", EFBIG},
        WholeFileCase{FileKind::Missing, "", "No such file or directory", ENOENT},
        WholeFileCase{FileKind::LinkToRegular, "5551212 bbs\n", nullptr, 0},
        WholeFileCase{FileKind::DanglingLink, "", "No such file or directory", ENOENT},
        WholeFileCase{FileKind::Directory, "", "a directory, not a regular file", 0},
        WholeFileCase{FileKind::Fifo, "", "a fifo, not a regular file", 0},
        WholeFileCase{FileKind::Device, "", "a character device, not a regular file", 0},
        WholeFileCase{FileKind::Socket, "", "a socket, not a regular file", 0},
        WholeFileCase{FileKind::Unreadable, "x", "Permission denied", EACCES}),
    [](const ::testing::TestParamInfo<WholeFileCase>& tp) {
      return support::KindName(tp.param.kind) + std::to_string(tp.index);
    });

}  // namespace
