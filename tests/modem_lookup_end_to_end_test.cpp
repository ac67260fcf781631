// The built modem program dialling names while the name server does not answer, end to end:
// a silent name server on 127.0.0.1 (a UDP socket at port 53 that reads nothing), named in a
// resolv.conf that only the program sees (a private mount namespace binds it over
// /etc/resolv.conf, and an nsswitch.conf that sends host names to it, for the program alone),
// and the program's descriptor limit at 32. Forty dials of names, each given up by a key from
// the computer, then a numeric dial and an incoming call: they go through, the threads and
// descriptors of the lookups stay bounded, a dial beyond the bound says why it failed, and the
// program ends at once with the lookups still in the resolver. No name ever leaves loopback:
// without the namespace the test is skipped and the program not run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/net/name_lookup.h"
#include "support/child_exit.h"
#include "support/held_resolver.h"
#include "support/host_peer.h"
#include "support/modem_under_test.h"

namespace {

using support::DescriptorCount;
using support::ThreadCount;

constexpr int kDescriptorLimit = 32;
constexpr int kGivenUp = 40;

std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

// A name server on 127.0.0.1 that never answers: its socket is bound and never read.
class SilentNameServer {
 public:
  SilentNameServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(53);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      why_ = std::string("127.0.0.1:53: ") + std::strerror(errno);
    }
  }
  ~SilentNameServer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  // Why there is none ("" when it is there).
  const std::string& why() const { return why_; }

 private:
  int fd_;
  std::string why_;
};

// The resolver's files for the program alone, and the launcher that puts them in place in a
// mount namespace of its own, sets the descriptor limit and then executes the program.
class PrivateResolver {
 public:
  PrivateResolver() {
    char name[] = "/tmp/mr-lookup-XXXXXX";
    if (mkdtemp(name) == nullptr) {
      why_ = "no scratch directory";
      return;
    }
    dir_ = name;
    // The longest a lookup may wait: thirty seconds, five times, for each query.
    std::ofstream(dir_ / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    std::ofstream(dir_ / "nsswitch.conf") << "hosts: files dns\n";
    const std::string binds = "mount --bind " + (dir_ / "resolv.conf").string() +
                              " /etc/resolv.conf && mount --bind " +
                              (dir_ / "nsswitch.conf").string() + " /etc/nsswitch.conf";
    // Tried first: where the binds cannot be made, the program is not run at all.
    const std::string seen =
        Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             binds + " && cat /etc/resolv.conf /etc/nsswitch.conf"});
    if (seen != "nameserver 127.0.0.1\noptions timeout:30 attempts:5\nhosts: files dns\n") {
      why_ = "no private mount namespace here: " + seen;
      return;
    }
    launcher_ = {"/usr/bin/unshare",
                 "--mount",
                 "--propagation",
                 "private",
                 "/bin/sh",
                 "-c",
                 binds + " && ulimit -n " + std::to_string(kDescriptorLimit) + " && exec \"$@\"",
                 "sh"};
  }
  ~PrivateResolver() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PrivateResolver(const PrivateResolver&) = delete;
  PrivateResolver& operator=(const PrivateResolver&) = delete;

  const std::string& why() const { return why_; }
  const std::vector<std::string>& launcher() const { return launcher_; }

 private:
  // What `words` (a full path first) write on standard output and standard error.
  std::string Run(std::vector<std::string> words) const {
    const std::string out = (dir_ / "probe").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::strerror(spawned);
    if (support::WaitExit(pid, 10000) != 0) return "the probe failed";
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  std::string why_;
  std::vector<std::string> launcher_;
};

TEST(ModemLookupEndToEnd, DialsGivenUpToASilentNameServerLeaveTheLineItsCalls) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/unshare";
  const SilentNameServer server;
  if (!server.why().empty()) GTEST_SKIP() << server.why();
  const PrivateResolver resolver;
  if (!resolver.why().empty()) GTEST_SKIP() << resolver.why();

  support::LoopbackListener remote;
  support::ModemUnderTest modem({}, resolver.launcher());
  ASSERT_TRUE(modem.ready());
  EXPECT_EQ(modem.Command("AT"), Reply("AT", "OK"));
  const std::size_t threads = ThreadCount(modem.pid());
  const std::size_t descriptors = DescriptorCount(modem.pid());

  for (int i = 0; i < kGivenUp; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "slow" + std::to_string(i) + ".invalid:23";
    modem.computer().Write("ATDT " + name + "\r");
    // The exchange is on it: the lookup has begun, or waits for a slot.
    ASSERT_TRUE(modem.ConsoleShows("Calling " + name));
    modem.computer().Write("x");
    EXPECT_EQ(modem.computer().ReadUntil("NO CARRIER\r\n", 15000),
              Reply("ATDT " + name, "NO CARRIER"));
  }
  // Four lookups wait in the resolver, each on its thread with its socket to the name server.
  const std::size_t slots = host::NameLookups::kSlots;
  EXPECT_EQ(ThreadCount(modem.pid()), threads + slots);
  const std::size_t held = DescriptorCount(modem.pid());
  EXPECT_LE(held, descriptors + 2 * slots);
  RecordProperty("descriptors_at_start", static_cast<int>(descriptors));
  RecordProperty("descriptors_with_lookups_held", static_cast<int>(held));

  // One more: it finds no slot in time, and the console says why.
  const std::string beyond = "ATDT beyond.invalid:23";
  EXPECT_EQ(modem.Command(beyond, "NO CARRIER\r\n"), Reply(beyond, "NO CARRIER"));
  EXPECT_TRUE(
      modem.ConsoleShows("NO CARRIER: beyond.invalid: no lookup free (all 4 still wait for the "
                         "resolver)"))
      << modem.console();

  // A numeric dial needs no lookup, and has its descriptors.
  const std::string dial = "ATDT" + remote.address();
  EXPECT_EQ(modem.Command(dial, "CONNECT 57600\r\n"), Reply(dial, "CONNECT 57600"));
  support::Peer dialled = remote.Accept();
  ASSERT_TRUE(dialled.open());
  dialled.Write("dialled");
  EXPECT_EQ(modem.computer().Read(7, 15000), "dialled");
  EXPECT_EQ(modem.Escape(), "\r\nOK\r\n");
  EXPECT_EQ(modem.Command("ATH"), Reply("ATH", "OK"));

  // So has a caller.
  support::Peer caller = support::ConnectTcp(modem.listen_port());
  ASSERT_TRUE(caller.open());
  EXPECT_EQ(modem.computer().ReadUntil("\r\nRING\r\n", 15000), "\r\nRING\r\n");
  EXPECT_EQ(modem.Command("ATA", "CONNECT 57600\r\n"), Reply("ATA", "CONNECT 57600"));
  caller.Write("called");
  EXPECT_EQ(modem.computer().Read(6, 15000), "called");
  caller.Close();
  EXPECT_EQ(modem.computer().ReadUntil("\r\nNO CARRIER\r\n", 15000), "\r\nNO CARRIER\r\n");

  // The lookups are still in the resolver, and the program ends without waiting for them.
  EXPECT_EQ(ThreadCount(modem.pid()), threads + slots);
  EXPECT_LE(DescriptorCount(modem.pid()), descriptors + 2 * slots);
  EXPECT_EQ(modem.End(), 0);
  EXPECT_EQ(modem.console().find("Too many open files"), std::string::npos) << modem.console();
}

}  // namespace
