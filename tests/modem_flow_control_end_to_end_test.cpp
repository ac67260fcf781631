// The built modem program's flow control with a computer on its COM1 pty, end to end: an upload
// to a remote on loopback that stops reading for a while, so that the hold-off reaches the
// computer. Under XON/XOFF every byte arrives once and in order, whether the computer obeys the
// XOFF at once, late or never (the modem holds its pty as well); with no flow control what the
// ring cannot hold is lost, and the console counts it. Waits are on real I/O with generous
// deadlines; no test asserts how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "support/host_peer.h"
#include "support/modem_under_test.h"
#include "support/subsequence.h"
#include "support/wall_deadline.h"

namespace {

using support::LoopbackListener;
using support::ModemUnderTest;
using support::Peer;

constexpr char kXon = '\x11';
constexpr char kXoff = '\x13';
// The remote's kernel receive buffer: small, so that the modem's buffers fill in seconds.
constexpr int kRemoteBuffer = 4096;
// Generous for an upload of some 17 s of line at 115200 bit/s on a loaded machine.
constexpr int kUploadMs = 120000;
// Long enough without a byte at the remote, once it reads again, for it to have all there is.
constexpr int kStillMs = 10000;

std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

// `size` random bytes, the same each run of a `stream`, without XON, XOFF (the computer's flow
// control under &K4) or '+' (so that no escape can come into them).
std::string UploadBytes(std::size_t size, unsigned stream) {
  std::string bytes;
  std::mt19937 random(stream);
  while (bytes.size() < size) {
    const auto c = static_cast<char>(random() >> 8);
    if (c != kXon && c != kXoff && c != '+') bytes += c;
  }
  return bytes;
}

enum class Obeys : std::uint8_t { AtOnce, Late, Never };

// How late a computer that obeys late stops after the XOFF.
constexpr auto kLate = std::chrono::milliseconds(50);

struct UploadSeen {
  std::size_t xoffs = 0;
  std::size_t xons = 0;
  std::string other;  // anything else the computer got meanwhile
};

// The computer writes `data` to `fd` in pieces of 256 bytes, as the pty takes them, and takes
// XOFF and XON from it as `obeys` says; `held` is set at the first XOFF.
UploadSeen UploadObeying(int fd, const std::string& data, Obeys obeys, std::atomic<bool>& held) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  UploadSeen seen;
  bool stopped = false;
  bool stopping = false;  // late: stops at stop_at
  support::WallClock::time_point stop_at;
  const auto end = support::DeadlineAfter(kUploadMs);
  std::size_t sent = 0;
  while (sent < data.size() && support::RemainingMs(end) > 0) {
    if (stopping && support::WallClock::now() >= stop_at) {
      stopping = false;
      stopped = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (stopped ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 10) <= 0) continue;
    if ((p.revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == kXoff) {
          ++seen.xoffs;
          held = true;
          if (obeys == Obeys::AtOnce) stopped = true;
          if (obeys == Obeys::Late && !stopped && !stopping) {
            stopping = true;
            stop_at = support::WallClock::now() + kLate;
          }
        } else if (buffer[i] == kXon) {
          ++seen.xons;
          stopped = false;
          stopping = false;
        } else {
          seen.other += buffer[i];
        }
      }
    }
    if ((p.revents & POLLOUT) != 0 && !stopped) {
      const ssize_t n =
          write(fd, data.data() + sent, std::min<std::size_t>(data.size() - sent, 256));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  return seen;
}

// A remote that takes one call and reads nothing until `may_read` (or a deadline), then reads
// until the caller hangs up.
class StalledRemote {
 public:
  StalledRemote(LoopbackListener& listener, std::atomic<bool>& may_read)
      : thread_([this, &listener, &may_read] {
          Peer call = listener.Accept();
          if (!call.open()) return;
          const auto stall_end = support::DeadlineAfter(30000);
          while (!may_read && support::RemainingMs(stall_end) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          const auto end = support::DeadlineAfter(kUploadMs);
          while (support::RemainingMs(end) > 0) {
            pollfd p{call.fd(), POLLIN, 0};
            if (poll(&p, 1, support::RemainingMs(end)) != 1) continue;
            char buffer[4096];
            const ssize_t n = read(call.fd(), buffer, sizeof buffer);
            if (n <= 0) return;
            got_.append(buffer, static_cast<std::size_t>(n));
            count_ = got_.size();
          }
        }) {}
  ~StalledRemote() { Join(); }
  StalledRemote(const StalledRemote&) = delete;
  StalledRemote& operator=(const StalledRemote&) = delete;

  // Waits until `count` bytes have come; false once none has come for a generous time.
  bool WaitFor(std::size_t count) const {
    std::size_t seen = count_;
    auto end = support::DeadlineAfter(kStillMs);
    while (count_ < count && support::RemainingMs(end) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (count_ != seen) {
        seen = count_;
        end = support::DeadlineAfter(kStillMs);
      }
    }
    return count_ >= count;
  }
  // Everything the remote got, once the call has ended.
  const std::string& Join() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  std::string got_;
  std::atomic<std::size_t> count_ = 0;
  std::thread thread_;
};

// Where `got` first differs from `sent`.
std::ptrdiff_t FirstDifference(const std::string& got, const std::string& sent) {
  const std::size_t n = std::min(got.size(), sent.size());
  return std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), sent.begin())
             .first -
         got.begin();
}

// Dials `listener` from command mode at 115200 bit/s after `setup`, the dial sent the moment
// the OK has come, as a dialler sends its next command.
void Dial(ModemUnderTest& modem, LoopbackListener& listener, const std::string& setup) {
  ASSERT_EQ(modem.Command(setup), Reply(setup, "OK"));
  const std::string dial = "ATDT" + listener.address();
  ASSERT_EQ(modem.Command(dial, "CONNECT 115200\r\n"), Reply(dial, "CONNECT 115200"));
}

// Back to command mode and on-hook, and the program ended: what its console showed, each line
// whole ("\n" after it), as the console's 80 columns had wrapped it.
std::string HangUpAndEnd(ModemUnderTest& modem) {
  constexpr std::size_t kColumns = 80;
  EXPECT_TRUE(modem.Escape().ends_with("\r\nOK\r\n"));
  EXPECT_TRUE(modem.Command("ATH").ends_with("ATH\r\r\nOK\r\n"));
  EXPECT_EQ(modem.End(), 0);
  const std::string& shown = modem.console();
  std::string lines;
  std::size_t start = 0;
  for (std::size_t end = shown.find("\r\n"); end != std::string::npos;
       start = end + 2, end = shown.find("\r\n", start)) {
    lines += shown.substr(start, end - start);
    if (end - start != kColumns) lines += '\n';
  }
  return lines + shown.substr(start);
}

// A modem at 115200 bit/s, a remote on loopback that reads nothing until `may_read`, and the
// `size` bytes the computer is to upload to it.
struct StalledCall {
  explicit StalledCall(std::size_t size) : data(UploadBytes(size, 19)) {}
  LoopbackListener listener{kRemoteBuffer};
  ModemUnderTest modem{{"--speed", "115200"}};
  const std::string data;
  std::atomic<bool> held = false;  // the computer has had an XOFF
  std::atomic<bool> may_read = false;
  StalledRemote remote{listener, may_read};
};

struct ObeyCase {
  const char* name;
  Obeys obeys;
  friend void PrintTo(const ObeyCase& c, std::ostream* os) { *os << c.name; }
};

class ModemXonXoffEndToEnd : public ::testing::TestWithParam<ObeyCase> {};

// 192 KiB, some 17 s of line at 115200 bit/s; the remote reads nothing until the modem has held
// the computer off and two seconds more.
TEST_P(ModemXonXoffEndToEnd, AnUploadArrivesWholeWhileTheRemoteStopsReading) {
  constexpr std::size_t kUpload = 192 * 1024;
  StalledCall c(kUpload);
  ASSERT_TRUE(c.modem.ready());
  ASSERT_NO_FATAL_FAILURE(Dial(c.modem, c.listener, "AT&K4"));
  std::thread release([&c] {
    const auto end = support::DeadlineAfter(30000);
    while (!c.held && support::RemainingMs(end) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    c.may_read = true;
  });
  const UploadSeen seen = UploadObeying(c.modem.computer().fd(), c.data, GetParam().obeys, c.held);
  release.join();
  EXPECT_TRUE(c.remote.WaitFor(c.data.size()));
  const std::string console = HangUpAndEnd(c.modem);
  // The escape is the call's data too.
  const std::string sent = c.data + "+++";
  const std::string& got = c.remote.Join();
  EXPECT_GE(seen.xoffs, 1u);
  EXPECT_EQ(seen.other, "");
  ASSERT_EQ(got.size(), sent.size()) << "first difference at " << FirstDifference(got, sent);
  EXPECT_TRUE(got == sent) << "first difference at " << FirstDifference(got, sent);
  EXPECT_NE(console.find(", " + std::to_string(sent.size()) + " bytes sent, 0 received\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("lost"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Computers, ModemXonXoffEndToEnd,
                         ::testing::Values(ObeyCase{"ObeysAtOnce", Obeys::AtOnce},
                                           ObeyCase{"ObeysLate", Obeys::Late},
                                           ObeyCase{"NeverObeys", Obeys::Never}),
                         [](const ::testing::TestParamInfo<ObeyCase>& p) { return p.param.name; });

// With no flow control (&K0) nothing holds the computer: what the ring cannot take while the
// remote reads nothing is lost. The console says so, and the end of the call counts as sent
// exactly what reached the remote and the rest as lost. 128 KiB, the remote stalled for 6 s.
TEST(ModemEndToEnd, WithoutFlowControlWhatIsLostIsCountedAsLost) {
  constexpr std::size_t kUpload = 128 * 1024;
  StalledCall c(kUpload);
  ASSERT_TRUE(c.modem.ready());
  ASSERT_NO_FATAL_FAILURE(Dial(c.modem, c.listener, "AT&K0"));
  std::thread release([&c] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    c.may_read = true;
  });
  const UploadSeen seen = UploadObeying(c.modem.computer().fd(), c.data, Obeys::Never, c.held);
  release.join();
  // What the modem still holds reaches the remote before the escape.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string console = HangUpAndEnd(c.modem);
  const std::string& got = c.remote.Join();
  const std::string& data = c.data;
  EXPECT_EQ(seen.xoffs, 0u);
  // What arrived is what was sent with pieces left out, and the escape.
  ASSERT_TRUE(got.ends_with("+++"));
  ASSERT_LT(got.size() - 3, data.size());
  EXPECT_TRUE(support::IsSubsequence(std::string_view(got).substr(0, got.size() - 3), data));
  const std::size_t lost = data.size() - (got.size() - 3);
  EXPECT_NE(console.find("Data lost: "), std::string::npos) << console;
  EXPECT_NE(console.find(" bytes from the computer so far\n"), std::string::npos) << console;
  EXPECT_NE(console.find(", " + std::to_string(got.size()) + " bytes sent, 0 received, " +
                         std::to_string(lost) + " lost from the computer\n"),
            std::string::npos)
      << console;
}

}  // namespace
