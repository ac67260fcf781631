// The pty link's own concerns: the pair is raw before anyone opens it; with nobody there the
// link waits for the next opener without a timer or a wake-up, and one that only writes and
// goes is heard; and the symbolic link of pty:PATH, which is made, replaces only a dangling
// link into /dev/pts/ and is removed at the end only if it is still ours.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/pty_transport.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"

namespace {

// Opens pseudo-terminal pairs through PtyTransport::Open, then inspects the terminal settings and
// the file system from outside. Each SymlinkTest asks for its link inside a temporary directory of
// its own. The link goes when its LinkResult is destroyed, so tests of what is left behind hold
// the result in an inner block and look after it closes.
class SymlinkTest : public ::testing::Test {
 protected:
  SymlinkTest() {
    // mkdtemp writes the chosen name over the Xs, so this has to be a writable array.
    char pattern[] = "/tmp/mr-pty-test-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/modem";
  }
  ~SymlinkTest() override {
    // Comes first because rmdir removes only an empty directory; it simply fails if the link is
    // already gone.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string Target() {
    char buffer[256];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating null, so the string is built from the returned length. An empty
    // result means the link could not be read.
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }
  std::string dir;
  std::string path;
};

TEST(PtyLink, ThePairIsRawBeforeAnyoneOpensIt) {
  host::LinkResult r = host::OpenLink(host::PtyTransport::Open(""), 1);
  ASSERT_TRUE(r.link) << r.error;
  auto& pty = static_cast<host::PtyTransport&>(r.link->transport());
  EXPECT_EQ(pty.slave_path().rfind("/dev/pts/", 0), 0u);
  EXPECT_EQ(pty.description(), pty.slave_path());
  const int slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  close(slave);
}

// In virtual time: the machine's clock has no event armed at all while nobody is there, and the
// poller finds nothing to wake for, until somebody opens the slave, writes and closes it again.
TEST(PtyLink, NobodyThereArmsNoTimerAndWakesNothingAndAOneShotWriterIsHeard) {
  using pc::Uart16450;
  constexpr std::uint16_t kBase = 0x3F8;
  pc::Machine machine;
  host::Poller poller(machine.clock());
  host::LinkResult r = host::OpenLink(host::PtyTransport::Open(""), 1);
  ASSERT_TRUE(r.link) << r.error;
  const std::string slave = static_cast<host::PtyTransport&>(r.link->transport()).slave_path();
  const host::Link::Attached attached = r.link->Attach(machine, 1, poller);
  machine.Out(kBase + Uart16450::kLcr, Uart16450::kLcrDlab);
  machine.Out(kBase + Uart16450::kRbrThr, 12);  // 9600 bit/s
  machine.Out(kBase + Uart16450::kLcr, 0x03);
  machine.Out(kBase + Uart16450::kMcr, Uart16450::kMcrDtr | Uart16450::kMcrRts);
  std::string received;
  const auto run = [&](int ms) {
    for (int i = 0; i < ms * 10; ++i) {
      poller.PollFor(0);
      if (machine.In(kBase + Uart16450::kLsr) & Uart16450::kLsrDataReady) {
        received += static_cast<char>(machine.In(kBase + Uart16450::kRbrThr));
      }
      machine.WaitUntil(machine.clock().Now() + pc::Microseconds(100));
    }
  };
  ASSERT_TRUE(r.link->up());                      // nobody has had the slave yet
  close(open(slave.c_str(), O_RDWR | O_NOCTTY));  // the first peer comes and goes
  run(50);
  ASSERT_FALSE(r.link->up());

  run(1000);
  EXPECT_EQ(machine.clock().NextEvent(), pc::kNever) << "a timer is armed while nobody is there";
  EXPECT_EQ(poller.PollFor(0), 0) << "the poller is woken while nobody is there";

  const int writer = open(slave.c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "AT\r", 3), 3);
  close(writer);
  EXPECT_EQ(poller.PollFor(0), 1) << "the open is reported at once";
  run(50);
  EXPECT_EQ(received, "AT\r");
  EXPECT_FALSE(r.link->up()) << "the writer has gone again";
}

TEST_F(SymlinkTest, MadeAndRemoved) {
  std::string slave;
  {
    host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
    ASSERT_TRUE(r.link) << r.error;
    slave = static_cast<host::PtyTransport&>(r.link->transport()).slave_path();
    EXPECT_EQ(Target(), slave);
    EXPECT_EQ(r.link->description(), slave + " (" + path + ")");
  }
  struct stat st {};
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(SymlinkTest, ADanglingLinkIntoDevPtsIsReplaced) {
  ASSERT_EQ(symlink("/dev/pts/999999", path.c_str()), 0);
  host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
  ASSERT_TRUE(r.link) << r.error;
  EXPECT_EQ(Target(), static_cast<host::PtyTransport&>(r.link->transport()).slave_path());
}

TEST_F(SymlinkTest, AnythingElseIsNeverReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a file", [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
       "exists and is not a link to a pseudo-terminal"},
      {"a link elsewhere",
       [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
       "exists and is not a link to a pseudo-terminal"},
      {"a link to a pseudo-terminal in use",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/pts/ptmx", p.c_str()), 0); },
       "already links to /dev/pts/ptmx, which is in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(path);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    const host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
    EXPECT_FALSE(r.link);
    EXPECT_NE(r.error.find(path + ": " + c.reason), std::string::npos) << r.error;
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    unlink(path.c_str());
  }
}

TEST_F(SymlinkTest, ALinkSomeoneElsePutInItsPlaceIsLeftAtTheEnd) {
  {
    host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
    ASSERT_TRUE(r.link) << r.error;
    unlink(path.c_str());
    ASSERT_EQ(symlink("/dev/pts/other", path.c_str()), 0);
  }
  EXPECT_EQ(Target(), "/dev/pts/other");
}

// The link is made under a temporary name in its directory and renamed into place: a last part
// as long as a name may be is still fine, a temporary name left behind by a run that was killed
// is stepped over, and nothing else is left in the directory.
TEST_F(SymlinkTest, ALongNameIsMadeAndNoTemporaryNameIsLeft) {
  const std::string stale = dir + "/.mr-" + std::to_string(getpid()) + "-0";
  close(open(stale.c_str(), O_CREAT | O_WRONLY, 0600));
  for (const std::size_t length : {std::size_t{246}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    path = dir + "/" + std::string(length, 'm');
    {
      const host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
      ASSERT_TRUE(r.link) << r.error;
      EXPECT_EQ(Target(), static_cast<host::PtyTransport&>(r.link->transport()).slave_path());
      std::vector<std::string> names;
      DIR* listing = opendir(dir.c_str());
      ASSERT_NE(listing, nullptr);
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(listing);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{".mr-" + std::to_string(getpid()) + "-0",
                                                 std::string(length, 'm')}));
    }
  }
  unlink(stale.c_str());
}

// A control byte in the path is shown as its code where the path is named on standard error.
TEST_F(SymlinkTest, AControlByteInThePathIsShownAsItsCode) {
  path = dir + "/a\nb\x1b";
  const host::LinkResult r = host::OpenLink(host::PtyTransport::Open(path), 1);
  ASSERT_TRUE(r.link) << r.error;
  const std::string slave = static_cast<host::PtyTransport&>(r.link->transport()).slave_path();
  EXPECT_EQ(Target(), slave);
  EXPECT_EQ(r.link->description(), slave + " (" + dir + "/a\\x0ab\\x1b)");
  const host::LinkResult taken = host::OpenLink(host::PtyTransport::Open(path), 2);
  EXPECT_EQ(taken.error, dir + "/a\\x0ab\\x1b: already links to " + slave +
                             ", which is in use; not replacing it");
}

TEST_F(SymlinkTest, AMissingDirectoryIsReported) {
  const std::string bad = dir + "/no/such/modem";
  const host::LinkResult r = host::OpenLink(host::PtyTransport::Open(bad), 1);
  EXPECT_FALSE(r.link);
  EXPECT_EQ(r.error, bad + ": No such file or directory");
}

}  // namespace
