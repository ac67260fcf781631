// The links a second break signal removes on its way out: only those still guarded and still
// pointing where the program made them point.
#include "platform/host/symlink_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct Directory {
  Directory() {
    char pattern[] = "/tmp/mr-guard-XXXXXX";
    path = mkdtemp(pattern);
  }
  // rmdir takes only an empty directory, so a test unlinks what it made before this runs.
  ~Directory() { rmdir(path.c_str()); }
  std::string path;
};

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would report a link as missing when its target does not
  // exist.
  return lstat(path.c_str(), &st) == 0;
}

TEST(SymlinkGuard, ASignalRemovesOnlyGuardedLinksThatStillPointToTheirTarget) {
  Directory dir;
  const std::string ours = dir.path + "/ours";
  const std::string replaced = dir.path + "/replaced";
  const std::string file = dir.path + "/file";
  const std::string released = dir.path + "/released";
  ASSERT_EQ(symlink("/dev/pts/7", ours.c_str()), 0);
  ASSERT_EQ(symlink("/dev/pts/99", replaced.c_str()), 0);  // someone else's since
  close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  // This link still points to its target, so only the end of its guard, in the block below, spares
  // it.
  ASSERT_EQ(symlink("/dev/pts/8", released.c_str()), 0);
  { host::SymlinkGuard guard_released(released, "/dev/pts/8"); }
  host::SymlinkGuard guard_ours(ours, "/dev/pts/7");
  // The link reads /dev/pts/99: a comparison that stopped at the length of /dev/pts/9 would match
  // it and remove it.
  host::SymlinkGuard guard_replaced(replaced, "/dev/pts/9");
  // A regular file has no target to compare, so it must stay.
  host::SymlinkGuard guard_file(file, "/dev/pts/10");
  host::SymlinkGuard::RemoveFromSignal();
  EXPECT_FALSE(Exists(ours));
  EXPECT_TRUE(Exists(replaced));
  EXPECT_TRUE(Exists(file));
  EXPECT_TRUE(Exists(released));
  for (const std::string& path : {replaced, file, released}) unlink(path.c_str());
}

}  // namespace
