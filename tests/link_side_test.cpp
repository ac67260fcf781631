// What a transport may ask of its link beyond carrying a descriptor, with a transport of the
// test's own in virtual time: it hears the frames the UART sends while no descriptor carries the
// line, at each frame's end; what it sends reaches the UART at the programmed rate, in order
// with what was read; it says what holds the far end off; it has the UART's output held back by
// CTS instead of dropped; it is told when everything on its way to the UART has arrived; its
// going down leaves its lines and its frames alone; and the ring it shows the UART is a whole
// pulse, with the trailing-edge bit and the modem-status interrupt a driver sees.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/rx_pacer.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"
#include "platform/posix/unique_fd.h"

namespace {

using pc::Uart16450;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kDtr = Uart16450::kMcrDtr;
constexpr std::uint8_t kRts = Uart16450::kMcrRts;
// 10 bits at 9600 bit/s and at 2400 bit/s, worked out by hand.
constexpr pc::Nanos kFrameAt9600 = 1'041'666;
constexpr pc::Nanos kFrameAt2400 = 4'166'666;
constexpr pc::Nanos kBitAt9600 = 104'167;
// The times above are rounded to the nanosecond, and so are the UART's.
constexpr pc::Nanos kRounding = 3;
// How finely the test looks at the UART: each look is a port read, which costs a microsecond.
constexpr pc::Nanos kLook = pc::Microseconds(10);

struct Heard {
  std::uint8_t data;
  pc::Nanos at;
};

// A transport whose descriptor is one end of a socket pair, the test holding the other; what it
// takes from the link is counted out by the test (a peer that stops reading and starts again).
class FakeTransport final : public host::Transport {
 public:
  explicit FakeTransport(const pc::Clock& clock) : Transport("fake"), clock_(clock) { Connect(); }

  // A new pair of ends: the next peer, the last one's end closed.
  void Connect() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      ours_.reset(fds[0]);
      theirs.reset(fds[1]);
    }
  }

  void Start(host::LinkSide& link) override { side = &link; }
  int line_fd() const override { return ours_.get(); }
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override {
    if (budget == 0) {
      errno = EAGAIN;
      return -1;
    }
    const std::size_t n = std::min(count, budget);
    budget -= n;
    ++writes;
    taken.append(reinterpret_cast<const char*>(bytes), n);
    return static_cast<ssize_t>(n);
  }
  void LineGone() override {}
  bool HearsIdleLine() const override { return hears_idle_line; }
  void FrameHeard(const pc::Frame& frame) override {
    heard.push_back(Heard{frame.data, clock_.Now()});
  }
  bool HeldOff(const pc::ModemOutputs& outputs) const override {
    return held_off_by_rts_alone ? !outputs.rts : Transport::HeldOff(outputs);
  }
  std::size_t OutputBacklogLimit() const override { return backlog_limit; }
  ssize_t Read(std::uint8_t* buffer, std::size_t size) override {
    const ssize_t n = Transport::Read(buffer, size);
    if (n > 0) ++reads;
    return n;
  }

  host::LinkSide* side = nullptr;
  sys::UniqueFd theirs;  // the far end of line_fd()
  bool hears_idle_line = true;
  bool held_off_by_rts_alone = false;
  std::size_t backlog_limit = 0;
  std::size_t budget = static_cast<std::size_t>(-1);  // bytes Write() takes before EAGAIN
  std::string taken;                                  // what Write() took
  int writes = 0;                                     // the calls that took something
  int reads = 0;                                      // the reads that found something
  std::vector<Heard> heard;

 private:
  const pc::Clock& clock_;
  sys::UniqueFd ours_;
};

class LinkSideTest : public ::testing::Test {
 protected:
  explicit LinkSideTest(const pc::MachineConfig& config = {})
      : machine(config), poller(machine.clock()) {
    auto transport = std::make_unique<FakeTransport>(machine.clock());
    fake = transport.get();
    link = host::OpenLink(host::TransportResult{std::move(transport), {}}, 1).link;
    attached = link->Attach(machine, 1, poller);
    Program(12);
    Out(Uart16450::kMcr, kDtr | kRts);
  }

  pc::Nanos Now() { return machine.clock().Now(); }
  void Out(std::uint16_t offset, std::uint8_t value) { machine.Out(kBase + offset, value); }
  std::uint8_t In(std::uint16_t offset) { return machine.In(kBase + offset); }
  void Program(std::uint16_t divisor) {
    Out(Uart16450::kLcr, Uart16450::kLcrDlab);
    Out(Uart16450::kIer, static_cast<std::uint8_t>(divisor >> 8));
    Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
    Out(Uart16450::kLcr, 0x03);
  }
  void Send(const std::string& bytes) {
    fake->side->Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // One look: the descriptors are served, a byte the UART has received is taken (and when it
  // was seen), and the machine runs on to the next look.
  void Look() {
    poller.PollFor(0);
    if (In(Uart16450::kLsr) & Uart16450::kLsrDataReady) {
      received.push_back(Heard{In(Uart16450::kRbrThr), Now()});
    }
    machine.WaitUntil(Now() + kLook);
  }
  void Run(pc::Nanos duration) {
    const pc::Nanos end = Now() + duration;
    while (Now() < end) Look();
  }
  // Runs until `end`, looking at DSR each time as well: how many frames had arrived at the UART
  // when it was first seen down (0 if it never was).
  std::size_t ArrivedWhenDsrFell(pc::Nanos end) {
    std::size_t arrived = 0;
    bool fell = false;
    while (Now() < end) {
      Look();
      if (!fell && !(In(Uart16450::kMsr) & Uart16450::kMsrDsr)) {
        fell = true;
        arrived = received.size() + (machine.uart(1)->data_ready() ? 1 : 0);
      }
    }
    return arrived;
  }
  std::string ReceivedText() const {
    std::string text;
    for (const Heard& r : received) text += static_cast<char>(r.data);
    return text;
  }
  bool Cts() { return (In(Uart16450::kMsr) & Uart16450::kMsrCts) != 0; }
  // The UART sends `bytes` as a polling driver does, each as the holding register empties, and
  // the machine runs on until `frames_after` frame times after the last was written, without a
  // wait on the host.
  void SendPolled(const std::string& bytes, pc::Nanos frames_after) {
    for (const char byte : bytes) {
      while (!(In(Uart16450::kLsr) & Uart16450::kLsrThre)) machine.WaitUntil(Now() + 100);
      Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(byte));
    }
    machine.WaitUntil(Now() + frames_after * kFrameAt9600);
  }

  pc::Machine machine;  // virtual time
  host::Poller poller;
  FakeTransport* fake = nullptr;
  std::unique_ptr<host::Link> link;
  host::Link::Attached attached;
  std::vector<Heard> received;  // what the UART received, as Look() saw it
};

// What the UART sends while no descriptor carries the line reaches a transport that hears the
// idle line, each frame at its end; once the line is up it goes to the descriptor instead.
TEST_F(LinkSideTest, FramesSentWhileTheLineIsNotUpAreHeardAtTheirEnd) {
  struct Case {
    const char* when;
    bool up;
    bool hears_idle_line;
    bool heard;
  };
  const Case cases[] = {
      {"never up", false, true, true},
      {"up", true, true, false},
      {"down again", false, true, true},
      {"never up, deaf", false, false, false},
  };
  ASSERT_NE(fake->side, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    fake->hears_idle_line = c.hears_idle_line;
    if (c.up) fake->side->Up(host::LinkSide::kConnectedLines);
    if (!c.up && link->up()) fake->side->Down();
    Run(pc::Milliseconds(20));  // the quiet a newcomer waits for
    ASSERT_EQ(link->up(), c.up);
    fake->heard.clear();
    fake->taken.clear();
    std::vector<pc::Nanos> written;
    for (const char byte : std::string("AT\r")) {
      while (!(In(Uart16450::kLsr) & Uart16450::kLsrThre)) machine.WaitUntil(Now() + 100);
      written.push_back(Now());
      Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(byte));
    }
    Run(pc::Milliseconds(10));
    if (!c.heard) {
      EXPECT_TRUE(fake->heard.empty());
      EXPECT_EQ(fake->taken, c.up ? "AT\r" : "");
      continue;
    }
    ASSERT_EQ(fake->heard.size(), 3u);
    EXPECT_EQ(fake->taken, "");
    // The first frame starts within a bit time of being written, the others as the one before
    // ends.
    const pc::Nanos first_end = written[0] + kFrameAt9600;
    EXPECT_GE(fake->heard[0].at, first_end);
    EXPECT_LE(fake->heard[0].at, first_end + kBitAt9600 + kRounding);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fake->heard[i].data, static_cast<std::uint8_t>("AT\r"[i]));
      const pc::Nanos end = fake->heard[0].at + static_cast<pc::Nanos>(i) * kFrameAt9600;
      EXPECT_GE(fake->heard[i].at, end - kRounding) << i;
      EXPECT_LE(fake->heard[i].at, end + kRounding) << i;
    }
  }
}

// Bytes sent by the transport, up or not, follow those read from the descriptor, one frame
// time apart at the rate the UART is programmed for.
TEST_F(LinkSideTest, WhatTheTransportSendsIsPacedInOrderWithWhatIsRead) {
  struct Case {
    std::uint16_t divisor;
    pc::Nanos frame;
    bool up;
  };
  const Case cases[] = {
      {12, kFrameAt9600, true}, {48, kFrameAt2400, true}, {12, kFrameAt9600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.divisor) + (c.up ? " up" : " not up"));
    Program(c.divisor);
    if (c.up && !link->up()) fake->side->Up(host::LinkSide::kConnectedLines);
    if (!c.up && link->up()) fake->side->Down();
    Run(pc::Milliseconds(30));
    received.clear();
    std::string expected;
    if (c.up) {
      ASSERT_EQ(write(fake->theirs.get(), "ab", 2), 2);
      poller.PollFor(0);  // the link reads them
      expected = "ab";
    }
    const pc::Nanos start = Now();
    Send("cde");
    expected += "cde";
    Run(static_cast<pc::Nanos>(expected.size() + 2) * c.frame);
    ASSERT_EQ(ReceivedText(), expected);
    for (std::size_t i = 0; i < received.size(); ++i) {
      const pc::Nanos end = start + static_cast<pc::Nanos>(i + 1) * c.frame;
      EXPECT_GE(received[i].at, end) << i;
      EXPECT_LE(received[i].at, end + kLook + pc::Microseconds(3)) << i;
    }
  }
}

// The transport says which of the UART's outputs hold the far end off: while they do, neither
// what it sends nor what the descriptor holds reaches the UART; once they do not, both do.
TEST_F(LinkSideTest, TheTransportSaysWhatHoldsTheFarEndOff) {
  struct Case {
    bool rts_alone;
    std::uint8_t mcr;
    bool held;
  };
  const Case cases[] = {
      {false, kDtr | kRts, false}, {false, kDtr, true}, {false, kRts, true}, {false, 0, true},
      {true, kDtr | kRts, false},  {true, kRts, false}, {true, kDtr, true},  {true, 0, true},
  };
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(link->up());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rts_alone ? "RTS alone" : "DTR and RTS") + ", MCR " +
                 std::to_string(c.mcr));
    fake->held_off_by_rts_alone = c.rts_alone;
    Out(Uart16450::kMcr, c.mcr);
    received.clear();
    Send("x");
    ASSERT_EQ(write(fake->theirs.get(), "y", 1), 1);
    Run(pc::Milliseconds(10));
    EXPECT_EQ(ReceivedText(), c.held ? "" : "xy");
    Out(Uart16450::kMcr, kDtr | kRts);
    Run(pc::Milliseconds(10));
    EXPECT_EQ(ReceivedText(), "xy");
  }
}

// A peer that stops taking the UART's output has CTS dropped towards the UART once more than
// the transport's limit waits for it, and raised again once that is down to half. A sender that
// follows CTS, as the driver does, waits meanwhile, and every byte reaches the peer in order.
TEST_F(LinkSideTest, ABackloggedPeerDropsCtsUntilHalfOfItIsTakenAndNothingIsLost) {
  constexpr std::size_t kLimit = 100;
  fake->backlog_limit = kLimit;
  fake->budget = 0;
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(Cts());
  Program(1);  // 115200 bit/s
  std::string sent;
  for (int i = 0; i < 300; ++i) sent += static_cast<char>('0' + i % 64);
  std::size_t next = 0;
  // The sender: the next byte whenever the holding register is empty and CTS is up.
  const auto send_while_clear = [&](pc::Nanos duration) {
    const pc::Nanos end = Now() + duration;
    while (Now() < end) {
      if (next < sent.size() && Cts() && (In(Uart16450::kLsr) & Uart16450::kLsrThre)) {
        Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(sent[next++]));
      }
      Look();
    }
  };
  send_while_clear(pc::Milliseconds(50));
  EXPECT_FALSE(Cts());
  // CTS fell as the limit was passed; the byte already in the holding register followed.
  EXPECT_GE(link->pending_output(), kLimit + 1);
  EXPECT_LE(link->pending_output(), kLimit + 2);
  const std::size_t stopped_at = next;
  send_while_clear(pc::Milliseconds(50));
  EXPECT_EQ(next, stopped_at) << "the sender waits while CTS is down";

  // The peer takes a byte at a time: CTS stays down until half the limit is left.
  while (link->pending_output() > 0 && !Cts()) {
    const std::size_t before = link->pending_output();
    fake->budget = 1;
    Run(pc::Microseconds(100));
    ASSERT_EQ(link->pending_output(), before - 1);
    EXPECT_EQ(Cts(), link->pending_output() <= kLimit / 2) << link->pending_output();
  }
  EXPECT_EQ(link->pending_output(), kLimit / 2);

  fake->budget = static_cast<std::size_t>(-1);
  send_while_clear(pc::Milliseconds(100));
  EXPECT_EQ(next, sent.size());
  EXPECT_EQ(fake->taken, sent);
}

// A modem's port to its computer (DTR the carrier) holds the modem off with CTS once the
// computer has kComputerBacklog bytes unread, where any other port would drop them past
// kMaxPending; the transport itself asks for no limit.
TEST_F(LinkSideTest, AComputerBehindAModemThatReadsNothingHoldsItOffWithCts) {
  link->set_dtr_is_carrier(true);
  fake->budget = 0;
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  Program(1);  // 115200 bit/s
  std::size_t sent = 0;
  const pc::Nanos end = Now() + pc::Seconds(1);  // room for some 11,000 frames
  while (Now() < end) {
    if (Cts() && (In(Uart16450::kLsr) & Uart16450::kLsrThre)) {
      Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(sent++));
    }
    Look();
  }
  EXPECT_FALSE(Cts());
  EXPECT_LE(sent, host::Link::kComputerBacklog + 2);
  EXPECT_EQ(link->pending_output(), sent) << "nothing dropped";
  // Read at last, the computer gets every byte, and CTS is up again.
  fake->budget = static_cast<std::size_t>(-1);
  Run(pc::Milliseconds(10));
  EXPECT_TRUE(Cts());
  EXPECT_EQ(fake->taken.size(), sent);
}

// What a computer behind a modem leaves unread is no more than half a second of its line at any
// speed (and kComputerBacklog at most), so that the modem's next words are not stuck behind
// seconds of it; CTS stops the modem there, and nothing is dropped.
TEST_F(LinkSideTest, AComputerBehindAModemHoldsItOffAfterHalfASecondOfItsLine) {
  struct Case {
    std::uint16_t divisor;
    std::size_t limit;  // bytes: half a second of 10-bit frames, or kComputerBacklog
  };
  const Case cases[] = {{384, 15}, {48, 120}, {12, 480}, {2, 2880}, {1, 4096}};
  link->set_dtr_is_carrier(true);
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  for (const Case& c : cases) {
    fake->budget = 0;
    Program(c.divisor);
    std::size_t sent = 0;
    // Room for two seconds of frames, four times the limit.
    const pc::Nanos end = Now() + pc::Seconds(2);
    while (Now() < end) {
      if (Cts() && (In(Uart16450::kLsr) & Uart16450::kLsrThre)) {
        Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(sent++));
      }
      Look();
    }
    EXPECT_FALSE(Cts()) << c.divisor;
    EXPECT_GE(sent, c.limit) << c.divisor;
    EXPECT_LE(sent, c.limit + 2) << c.divisor;
    EXPECT_EQ(link->pending_output(), sent) << c.divisor << ": nothing dropped";
    // Read at last: CTS is up again, and nothing waits.
    fake->budget = static_cast<std::size_t>(-1);
    Run(pc::Milliseconds(50));
    EXPECT_TRUE(Cts()) << c.divisor;
    EXPECT_EQ(link->pending_output(), 0u) << c.divisor;
  }
}

// The action given to AfterDelivery runs once the last frame on its way to the UART has
// arrived there, never before; given as that frame ends or after it, at the next boundary.
// Swept across the last frame's end in steps finer than a port access.
TEST_F(LinkSideTest, AfterDeliveryRunsOnceTheLastFrameOnItsWayHasArrived) {
  std::vector<pc::Nanos> offsets;
  for (pc::Nanos d = -pc::Microseconds(4); d <= pc::Microseconds(4); d += 250) offsets.push_back(d);
  offsets.push_back(-kFrameAt9600 / 2);
  offsets.push_back(-kFrameAt9600 * 3 / 2);  // before the first of the two has ended
  offsets.push_back(kFrameAt9600 / 2);
  std::function<void()> on_call;
  pc::Timer& call = fake->side->AddTimer([&] { on_call(); });
  for (const pc::Nanos offset : offsets) {
    SCOPED_TRACE(offset);
    Run(pc::Milliseconds(5));
    received.clear();
    const pc::Nanos start = Now();
    Send("ab");
    const pc::Nanos last_end = start + 2 * kFrameAt9600;
    int runs = 0;
    pc::Nanos ran_at = 0;
    std::size_t arrived_then = 0;
    pc::Nanos called_at = 0;
    on_call = [&] {
      called_at = Now();
      fake->side->AfterDelivery([&] {
        ++runs;
        ran_at = Now();
        arrived_then = received.size() + (machine.uart(1)->data_ready() ? 1 : 0);
      });
    };
    call.ArmAt(last_end + offset);
    Run(3 * kFrameAt9600);
    ASSERT_EQ(ReceivedText(), "ab");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(arrived_then, 2u);
    const pc::Nanos due = std::max(called_at, last_end);
    EXPECT_GE(ran_at, due);
    EXPECT_LE(ran_at, due + pc::Microseconds(2));
  }
}

// Going down, a transport that hears the idle line keeps the lines it set and what it sent
// still arrives; any other has its lines dropped.
TEST_F(LinkSideTest, GoingDownLeavesTheLinesOfATransportThatHearsTheIdleLine) {
  constexpr std::uint8_t kUp = Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrDcd;
  for (const bool hears : {true, false}) {
    SCOPED_TRACE(hears ? "hears the idle line" : "does not");
    fake->hears_idle_line = hears;
    fake->side->Up(host::LinkSide::kConnectedLines);
    Run(pc::Milliseconds(20));
    ASSERT_TRUE(link->up());
    ASSERT_EQ(In(Uart16450::kMsr) & kUp, kUp);
    received.clear();
    Send("bye");
    fake->side->Down();
    Run(pc::Milliseconds(10));
    EXPECT_EQ(In(Uart16450::kMsr) & kUp, hears ? kUp : 0);
    if (hears) {
      EXPECT_EQ(ReceivedText(), "bye");
    }
  }
}

// A ring the transport shows the UART is a whole pulse: RI is down again, but the trailing
// edge has set its bit, and a UART with modem-status interrupts enabled reports it.
TEST_F(LinkSideTest, ARingShownIsAWholePulseWithItsInterrupt) {
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  In(Uart16450::kMsr);  // the changes so far read
  Out(Uart16450::kIer, Uart16450::kIerModemStatus);
  ASSERT_EQ(In(Uart16450::kIir), Uart16450::kIirNone);
  pc::Timer& ring = fake->side->AddTimer([this] { fake->side->ShowRing(fake->side->lines()); });
  ring.ArmAfter(pc::Milliseconds(1));
  Run(pc::Milliseconds(2));
  EXPECT_EQ(In(Uart16450::kIir), Uart16450::kIirModemStatus);
  const std::uint8_t msr = In(Uart16450::kMsr);
  EXPECT_EQ(msr & (Uart16450::kMsrTrailingRi | Uart16450::kMsrRi), Uart16450::kMsrTrailingRi);
  EXPECT_EQ(In(Uart16450::kIir), Uart16450::kIirNone);
}

// What the UART sends in a burst goes to the descriptor when the burst ends, in one write with
// its last frame; what has gathered of a longer burst goes out before the machine waits on the
// host once it has waited as long as the host may sleep past a frame, or once a batch has
// gathered.
TEST_F(LinkSideTest, ABurstReachesTheDescriptorInAWriteWhenItEndsOrTheMachineWaits) {
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(link->up());
  const auto reset = [this] {
    fake->taken.clear();
    fake->writes = 0;
  };

  // Ended: one write, with the last frame.
  reset();
  SendPolled("0123456789", 0);
  EXPECT_EQ(fake->taken, "");  // eight frames have ended, two are on their way
  machine.WaitUntil(Now() + 2 * kFrameAt9600 + kBitAt9600);
  EXPECT_EQ(fake->taken, "0123456789");
  EXPECT_EQ(fake->writes, 1);

  // Still going when the machine waits, the first frame ended longer ago than the host may
  // sleep past one (a frame at 9600 baud takes longer than that): what has ended goes out
  // then, the rest at the end.
  reset();
  const std::string burst = "abcdefgh";
  SendPolled(burst.substr(0, 5), 0);
  ASSERT_EQ(fake->taken, "");
  poller.PollFor(0);
  EXPECT_EQ(fake->taken, "abc");
  SendPolled(burst.substr(5), 3);
  EXPECT_EQ(fake->taken, burst);
  EXPECT_EQ(fake->writes, 2);

  // Longer than a batch: a write for each batch, and one for the rest at the end.
  reset();
  std::string batches;
  for (std::size_t i = 0; i < host::Link::kWriteBatch * 2 + 5; ++i) {
    batches += static_cast<char>('A' + i % 26);
  }
  SendPolled(batches, 3);
  EXPECT_EQ(fake->taken, batches);
  EXPECT_EQ(fake->writes, 3);
}

// A machine whose program relays (MachineConfig::relays): while input is on its way, even a
// frame with nothing behind it is the middle of the relay, and waits as a frame in the middle
// of a burst does; once the input has ended, a burst's end goes out at once again.
class RelayLinkTest : public LinkSideTest {
 protected:
  static pc::MachineConfig Relaying() {
    pc::MachineConfig config;
    config.relays = true;
    return config;
  }
  RelayLinkTest() : LinkSideTest(Relaying()) {}
};

TEST_F(RelayLinkTest, AFrameEndingWhileInputIsOnItsWayWaitsForTheNextWait) {
  // At 115200 baud, where a frame is much shorter than the host may sleep past one.
  constexpr pc::Nanos kFrameAt115200 = 86'806;
  Program(1);
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(link->up());
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "input on its way" : "none");
    fake->taken.clear();
    if (input) machine.clock().CountHeldInput(1);  // a line end holding frames back
    SendPolled("x", 0);
    machine.WaitUntil(Now() + 2 * kFrameAt115200);
    EXPECT_EQ(fake->taken, input ? "" : "x");
    // A short wait, and the frame has not waited as long as the host may sleep past one.
    poller.PollFor(0);
    EXPECT_EQ(fake->taken, input ? "" : "x");
    // Now it has: 2 ms, on a relaying machine.
    machine.WaitUntil(Now() + pc::Milliseconds(2));
    poller.PollFor(0);
    EXPECT_EQ(fake->taken, "x");
    // A wait that may be as long goes out with whatever has gathered.
    fake->taken.clear();
    SendPolled("y", 0);
    machine.WaitUntil(Now() + 2 * kFrameAt115200);
    poller.PollFor(pc::Milliseconds(2));
    EXPECT_EQ(fake->taken, "y");
    if (input) machine.clock().CountHeldInput(-1);
  }
}

// A peer that streams at the line's rate in small writes, as a sender keeping to the rate does:
// once the line has been busy for a while without a break, the link reads it when it runs dry
// (in real time, at the host's next wake-up after that, with what the writes meanwhile brought)
// rather than at every write, and the line goes on from where it ran dry, so that not a frame
// time is lost between the writes. A lone byte once the stream has ended is read at once.
TEST_F(RelayLinkTest, AStreamingLineIsReadWhenItRunsDryAndKeepsTheLineBusy) {
  constexpr pc::Nanos kFrameAt115200 = 86'806;
  constexpr int kWrites = 120;  // three frames each: 31 ms of line
  Program(1);
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(link->up());
  const pc::Nanos start = Now();
  std::string sent;
  int written = 0;
  const pc::Nanos end = start + 3 * kWrites * kFrameAt115200 + host::Link::kLookAgain;
  while (written < kWrites || Now() < end + 4 * kFrameAt115200) {
    if (written < kWrites && Now() >= start + written * 3 * kFrameAt115200) {
      std::string three;
      for (int i = 0; i < 3; ++i) three += static_cast<char>('a' + (written * 3 + i) % 26);
      ASSERT_EQ(write(fake->theirs.get(), three.data(), 3), 3);
      sent += three;
      ++written;
    }
    Look();
  }
  ASSERT_EQ(ReceivedText(), sent);
  // While the writes are read as they come, a frame follows its write (which the test makes
  // up to a look late). Once the line streams, back to back, each seen within a look of its
  // time, but for one pause: the first look that finds the next write not yet there looks
  // again a while later, and the writes are ahead of the line from then on. Nothing adds up:
  // the last frame ends no later than that pause after the writes' own end.
  const pc::Nanos streaming = start + 2 * host::RxPacer::kStreamWindow;
  int pauses = 0;
  for (std::size_t i = 1; i < received.size(); ++i) {
    if (received[i - 1].at < streaming) continue;
    SCOPED_TRACE(i);
    const pc::Nanos gap = received[i].at - received[i - 1].at;
    EXPECT_GE(gap, kFrameAt115200 - kLook);
    if (gap > kFrameAt115200 + kLook) {
      ++pauses;
      EXPECT_LE(gap, host::Link::kLookAgain + kFrameAt115200 + kLook);
    }
  }
  EXPECT_LE(pauses, 1);
  EXPECT_LE(received.back().at, end + 3 * kLook);
  // The stream is over (the line quiet for two of the windows it is judged over): the next
  // byte is read as it comes, and arrives a frame later.
  Run(2 * host::RxPacer::kStreamWindow);
  received.clear();
  const int reads = fake->reads;
  ASSERT_EQ(write(fake->theirs.get(), "z", 1), 1);
  const pc::Nanos wrote = Now();
  Run(pc::Milliseconds(1));
  ASSERT_EQ(ReceivedText(), "z");
  EXPECT_EQ(fake->reads, reads + 1);
  EXPECT_LE(received[0].at, wrote + kFrameAt115200 + 2 * kLook);
}

// A peer that goes has said what it said: every byte it wrote before it closed its end reaches the
// UART, and only then do the lines drop, as a serial port's close lets its output drain before
// DTR falls. Whenever it closes while its bytes cross (a sweep over the three frames of a line in
// steps of a tenth of a frame), and however much it wrote: more than the link reads at once has
// the rest taken when the hang-up comes, though the link was not reading then.
TEST_F(LinkSideTest, APeerThatGoesHasAllItWroteArriveBeforeItsLinesFall) {
  constexpr pc::Nanos kFrameAt115200 = 86'806;
  Program(1);
  fake->hears_idle_line = false;
  struct Case {
    std::string wrote;
    pc::Nanos closed_after;  // the write
  };
  std::vector<Case> cases;
  for (int tenth = 0; tenth <= 30; ++tenth) cases.push_back({"bye", tenth * kFrameAt115200 / 10});
  std::string screen;
  for (int i = 0; i < 1000; ++i) screen += static_cast<char>('a' + i % 26);
  cases.push_back({screen, pc::Milliseconds(1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wrote.size()) + " bytes, closed after " +
                 std::to_string(c.closed_after) + " ns");
    fake->Connect();
    fake->side->Up(host::LinkSide::kConnectedLines);
    Run(pc::Milliseconds(20));  // the quiet a newcomer waits for
    ASSERT_TRUE(link->up());
    ASSERT_TRUE(In(Uart16450::kMsr) & Uart16450::kMsrDsr);
    received.clear();
    ASSERT_EQ(write(fake->theirs.get(), c.wrote.data(), c.wrote.size()),
              static_cast<ssize_t>(c.wrote.size()));
    Run(c.closed_after);
    fake->theirs.reset();
    const pc::Nanos end = Now() + static_cast<pc::Nanos>(c.wrote.size() + 10) * kFrameAt115200;
    EXPECT_EQ(ArrivedWhenDsrFell(end), c.wrote.size());
    EXPECT_FALSE(link->up());
    EXPECT_EQ(ReceivedText(), c.wrote);
  }
}

// A far end that hangs up and stays (a serial device whose DSR falls): what it sent before comes
// first, both what is on its way to the UART and what is still in the descriptor, and the fall
// after it; the link goes on carrying the line.
TEST_F(LinkSideTest, AFarEndsHangUpComesAfterWhatItSentBefore) {
  fake->hears_idle_line = false;
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(In(Uart16450::kMsr) & Uart16450::kMsrDsr);
  std::string said;
  for (int i = 0; i < 300; ++i) said += static_cast<char>('A' + i % 26);
  ASSERT_EQ(write(fake->theirs.get(), said.data(), said.size()), 300);
  Run(pc::Milliseconds(2));  // the link has read what it reads at once, and the rest waits
  pc::ModemInputs hung_up = host::LinkSide::kConnectedLines;
  hung_up.dsr = false;
  hung_up.dcd = false;
  fake->side->SetLines(hung_up);
  EXPECT_EQ(ArrivedWhenDsrFell(Now() + 310 * kFrameAt9600), said.size());
  EXPECT_EQ(ReceivedText(), said);
  EXPECT_TRUE(link->up());
  EXPECT_TRUE(In(Uart16450::kMsr) & Uart16450::kMsrCts);
}

// A transport about to close its descriptor has what the UART sent and the descriptor has not
// taken yet written first: the frames that have ended of a burst still going.
TEST_F(LinkSideTest, WhatWaitsForTheDescriptorIsWrittenWhenTheTransportAsks) {
  fake->side->Up(host::LinkSide::kConnectedLines);
  Run(pc::Milliseconds(1));
  ASSERT_TRUE(link->up());
  fake->taken.clear();
  SendPolled("abcde", 0);
  ASSERT_EQ(fake->taken, "");  // three frames have ended, in the middle of the burst
  fake->side->FlushOutput();
  EXPECT_EQ(fake->taken, "abc");
}

// What the transport drops of what is on its way to the UART never arrives, the frame on the
// wire included, and what waited for it to arrive runs then.
TEST_F(LinkSideTest, WhatIsOnItsWayToTheUartCanBeCutOff) {
  Run(pc::Milliseconds(1));
  received.clear();
  Send("hello");
  int delivered = 0;
  fake->side->AfterDelivery([&] { ++delivered; });
  Run(kFrameAt9600 + kFrameAt9600 / 2);  // 'h' has arrived, 'e' is halfway
  fake->side->DiscardIncoming();
  EXPECT_EQ(delivered, 1);
  Run(10 * kFrameAt9600);
  EXPECT_EQ(ReceivedText(), "h");
}

}  // namespace
