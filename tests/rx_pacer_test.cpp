// The receive pacer in virtual time: frames arrive one frame time apart in the UART's own
// format, chained from when each was due, none starts while the UART holds the peer off, and
// the owner hears when the queue has drained.
#include "platform/host/link/rx_pacer.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"

namespace {

using pc::Uart16450;
constexpr std::uint16_t kBase = 0x3F8;
// A frame at 57600 8N1, the fixture's format: 10 bits x 1e9 / 57600 ns, to the nearest ns.
constexpr pc::Nanos kFrame57600 = 173611;

class PacerTest : public ::testing::Test {
 protected:
  PacerTest() : pacer(machine.clock(), uart(), [this] { ++drained; }) {
    machine.cpu().set_interrupts_enabled(false);
    Program(0x03, 2);  // 57600 8N1
  }
  void Program(std::uint8_t lcr, std::uint16_t divisor) {
    machine.Out(kBase + Uart16450::kLcr, Uart16450::kLcrDlab);
    machine.Out(kBase + Uart16450::kIer, static_cast<std::uint8_t>(divisor >> 8));
    machine.Out(kBase + Uart16450::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
    machine.Out(kBase + Uart16450::kLcr, lcr);
  }
  Uart16450& uart() { return *machine.uart(1); }
  void Push(std::uint8_t byte) {
    pc::Frame f;
    f.data = byte;
    pacer.Push(f);
  }
  bool Ready() { return (uart().registers().lsr & Uart16450::kLsrDataReady) != 0; }
  std::uint8_t Rbr() { return uart().registers().rbr; }
  // Reads the byte as a driver would, so that the next one can show an overrun.
  std::uint8_t Take() { return machine.In(kBase + Uart16450::kRbrThr); }
  bool Overrun() { return (machine.In(kBase + Uart16450::kLsr) & Uart16450::kLsrOverrun) != 0; }
  void At(pc::Nanos t) { machine.WaitUntil(t); }

  pc::Machine machine;
  int drained = 0;
  host::RxPacer pacer;
};

TEST_F(PacerTest, FramesArriveOneFrameTimeApart) {
  const pc::Nanos ft = kFrame57600;
  const pc::Nanos t0 = machine.clock().Now();
  Push('A');
  Push('B');
  Push('C');
  At(t0 + ft - 1);
  EXPECT_FALSE(Ready());
  At(t0 + ft);
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Take(), 'A');
  At(t0 + 2 * ft - 1);
  EXPECT_FALSE(Ready());
  At(t0 + 2 * ft);
  EXPECT_EQ(Take(), 'B');
  EXPECT_EQ(drained, 0);
  At(t0 + 3 * ft);
  EXPECT_EQ(Take(), 'C');
  EXPECT_EQ(drained, 1);
  EXPECT_TRUE(pacer.idle());
}

TEST_F(PacerTest, EachFrameTakesTheUartsFormatAndArrivesWithoutErrors) {
  Program(0x1A, 48);             // 2400 7E1
  const pc::Nanos ft = 4166667;  // 10 bits x 1e9 / 2400 ns
  const pc::Nanos t0 = machine.clock().Now();
  Push('Z');
  At(t0 + ft);
  const auto r = uart().registers();
  EXPECT_EQ(r.rbr, 'Z');
  EXPECT_EQ(r.lsr & Uart16450::kLsrErrors, 0);
}

TEST_F(PacerTest, AChainDoesNotDriftWhenItsTimersRunLate) {
  const pc::Nanos ft = kFrame57600;
  const pc::Nanos t0 = machine.clock().Now();
  Push('A');
  Push('B');
  Push('C');
  // One long step: the first frame's timer runs only at 1.4 frame times. The second is still
  // due at 2 frame times, not 2.4.
  machine.Boundary(ft * 7 / 5);
  EXPECT_EQ(Take(), 'A');
  At(t0 + 2 * ft - 1);
  EXPECT_FALSE(Ready());
  At(t0 + 2 * ft);
  EXPECT_EQ(Take(), 'B');
  At(t0 + 3 * ft);
  EXPECT_EQ(Take(), 'C');
  EXPECT_FALSE(Overrun());
}

// The link's side of the UART, as far as the pacer needs it: told when the receive buffer is
// read.
class ReadNotice : public pc::LineEnd {
 public:
  explicit ReadNotice(host::RxPacer& pacer) : pacer_(pacer) {}
  void FrameSent(const pc::Frame&) override {}
  void OutputsChanged(const pc::ModemOutputs&) override {}
  void ReceiverEmptied() override { pacer_.ReceiverEmptied(); }

 private:
  host::RxPacer& pacer_;
};

// A host that holds the program up far longer than a frame, or a driver that is slow to read,
// delays the bytes a link has read but never overruns the UART with them.
TEST_F(PacerTest, AFrameWaitsForTheUnreadByteBeforeItAndIsNotLost) {
  ReadNotice notice(pacer);
  uart().Attach(&notice);
  const pc::Nanos ft = kFrame57600;
  Push('A');
  Push('B');
  Push('C');
  At(10 * ft);
  EXPECT_EQ(Rbr(), 'A');
  const pc::Nanos read_at = machine.clock().Now();
  EXPECT_EQ(Take(), 'A');  // the read's own boundary hands 'B' over
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Take(), 'B');
  EXPECT_FALSE(Overrun());
  // 'C' follows 'B' a frame time later, paced as ever.
  At(read_at + ft - 1);
  EXPECT_FALSE(Ready());
  At(read_at + ft);
  EXPECT_EQ(Take(), 'C');
  EXPECT_FALSE(Overrun());
  EXPECT_EQ(drained, 1);
  uart().Attach(nullptr);
}

// Only the last frame read so far must be on time; each frame before it may be served as late
// as the frames behind it leave room for, until half a frame before that last one ends.
TEST_F(PacerTest, EachFrameSaysHowLateItMayBeServedAndTheLastThatItIsPunctual) {
  // At 57600 8N1: a quarter frame, and one and two frames less half a frame, in ns.
  constexpr pc::Nanos kQuarter = 43402;
  constexpr pc::Nanos kOneLeft = 86806;
  constexpr pc::Nanos kTwoLeft = 260417;
  // Each frame read as the driver would once it has arrived, so that the next one may follow.
  auto take_all = [&] {
    while (!pacer.idle()) {
      At(machine.clock().NextEvent());
      Take();
    }
  };
  struct Case {
    int queued;               // frames pushed at once
    pc::Nanos punctual_lead;  // the first frame's lead
    pc::Nanos slack;          // and how late it may be
  };
  const Case cases[] = {{1, kQuarter, 0}, {2, 0, kOneLeft}, {3, 0, kTwoLeft}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    for (int i = 0; i < c.queued; ++i) Push('a');
    EXPECT_EQ(machine.clock().NextEventPunctualLead(), c.punctual_lead);
    EXPECT_EQ(machine.clock().NextEventSlack(), c.slack);
    take_all();
  }
  // A frame pushed behind the one on the wire gives it room; the next takes its place as last.
  Push('a');
  EXPECT_EQ(machine.clock().NextEventPunctualLead(), kQuarter);
  Push('b');
  EXPECT_EQ(machine.clock().NextEventPunctualLead(), 0);
  EXPECT_EQ(machine.clock().NextEventSlack(), kOneLeft);
  At(machine.clock().NextEvent());
  EXPECT_EQ(Take(), 'a');
  EXPECT_EQ(machine.clock().NextEventPunctualLead(), kQuarter);
  EXPECT_EQ(machine.clock().NextEventSlack(), 0);
  take_all();
}

TEST_F(PacerTest, TheRoomLeftBehindAFrameFollowsTheFormatTheFramesBehindItWillTake) {
  Push('a');
  Push('b');
  Push('c');
  // 2400 8N1 while 'a' is on the wire: two frames of 4.2 ms behind it, more than the host
  // ever sleeps past a timer.
  Program(0x03, 48);
  pacer.FormatChanged();  // as the link passes the UART's news on
  EXPECT_EQ(machine.clock().NextEventSlack(), pc::Clock::kMaxSleepPast);
  // 115200 8N1: two frames of 86806 ns less half of one.
  Program(0x03, 1);
  pacer.FormatChanged();
  EXPECT_EQ(machine.clock().NextEventSlack(), 130209);
}

TEST_F(PacerTest, AfterALongHoldUpFramesDoNotArriveInABurst) {
  const pc::Nanos ft = kFrame57600;
  Push('A');
  Push('B');
  // The program was held up for 3.5 frame times: 'A' arrives, and 'B', due long ago, still
  // half a frame time later, so that the UART is never handed two frames at once.
  machine.Boundary(ft * 7 / 2);
  const pc::Nanos late = machine.clock().Now();
  EXPECT_EQ(Take(), 'A');
  At(late + ft / 2 - 1);
  EXPECT_FALSE(Ready());
  At(late + ft / 2);
  EXPECT_EQ(Take(), 'B');
  EXPECT_FALSE(Overrun());
}

// A host stall costs the line nothing in the end: the frames whose time has passed come half a
// frame apart until they are back on the chain, then a frame apart again.
TEST_F(PacerTest, AfterAHoldUpTheFramesCatchUpWithTheChain) {
  const pc::Nanos ft = kFrame57600;
  const pc::Nanos t0 = machine.clock().Now();
  for (std::uint8_t b = 'A'; b <= 'H'; ++b) Push(b);
  machine.Boundary(ft * 7 / 2);  // held up for 3.5 frame times: 'A' arrives now
  const pc::Nanos late = machine.clock().Now();
  EXPECT_EQ(Take(), 'A');
  // Worked out by hand: 'B' to 'E' each half a frame after the one before (4, 4.5, 5 and 5.5
  // frame times); 'F', due at 6, is half a frame after 'E' and so back on the chain; from there
  // a frame apart.
  const struct {
    std::uint8_t byte;
    pc::Nanos at;
  } expected[] = {{'B', late + ft / 2},       {'C', late + 2 * (ft / 2)},
                  {'D', late + 3 * (ft / 2)}, {'E', late + 4 * (ft / 2)},
                  {'F', t0 + 6 * ft},         {'G', t0 + 7 * ft},
                  {'H', t0 + 8 * ft}};
  for (const auto& e : expected) {
    SCOPED_TRACE(static_cast<char>(e.byte));
    At(e.at - 1);
    EXPECT_FALSE(Ready());
    At(e.at);
    EXPECT_EQ(Take(), e.byte);
    EXPECT_FALSE(Overrun());
  }
}

// The owner is asked for more once the queue is down to the refill level, not only when it
// has run dry, so that its next read is in before the line would fall idle.
TEST_F(PacerTest, TheOwnerIsAskedForMoreAtTheRefillLevel) {
  const pc::Nanos ft = kFrame57600;
  const pc::Nanos t0 = machine.clock().Now();
  pacer.set_refill(2);
  for (std::uint8_t b = 'A'; b <= 'E'; ++b) Push(b);
  EXPECT_FALSE(pacer.wants_more());
  At(t0 + ft);
  EXPECT_EQ(Take(), 'A');
  At(t0 + 2 * ft);  // 'B' has arrived; 'C' on the wire, 'D' and 'E' queued
  EXPECT_EQ(Take(), 'B');
  EXPECT_EQ(drained, 0);
  At(t0 + 3 * ft);  // 'D' on the wire, 'E' queued: at the level
  EXPECT_EQ(drained, 1);
  EXPECT_TRUE(pacer.wants_more());
}

TEST_F(PacerTest, NoNewFrameWhileHeldAndTheChainRestartsFromTheRelease) {
  const pc::Nanos ft = kFrame57600;
  const pc::Nanos t0 = machine.clock().Now();
  Push('A');
  Push('B');
  pacer.SetHeld(true);  // 'A' is already on the wire: it finishes
  At(t0 + ft);
  EXPECT_EQ(Take(), 'A');
  At(t0 + 10 * ft);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(pacer.queued(), 1u);
  const pc::Nanos release = machine.clock().Now();
  pacer.SetHeld(false);
  At(release + ft - 1);
  EXPECT_FALSE(Ready());
  At(release + ft);
  EXPECT_EQ(Take(), 'B');
  EXPECT_EQ(drained, 1);
}

TEST_F(PacerTest, AFramePushedWhileHeldWaits) {
  const pc::Nanos ft = kFrame57600;
  pacer.SetHeld(true);
  Push('A');
  At(machine.clock().Now() + 5 * ft);
  EXPECT_FALSE(Ready());
  EXPECT_FALSE(pacer.idle());
}

// Frames the UART holds off are input on its way, as the frames of a burst are: the clock is
// told while some wait, and no longer once they go on or the pacer does.
TEST_F(PacerTest, FramesHeldOffAreInputOnItsWayUntilTheyGoOn) {
  const pc::Nanos ft = kFrame57600;
  const pc::Clock& clock = machine.clock();
  pacer.SetHeld(true);
  EXPECT_FALSE(clock.InputOnItsWay());  // held, with nothing to hold
  Push('A');
  EXPECT_TRUE(clock.InputOnItsWay());
  At(clock.Now() + 3 * ft);
  EXPECT_TRUE(clock.InputOnItsWay());
  // Released, 'A' is the last frame coming in: punctual, with no slack, and none wait.
  pacer.SetHeld(false);
  EXPECT_FALSE(clock.InputOnItsWay());
  At(clock.Now() + ft);
  EXPECT_EQ(Take(), 'A');
  // Held again with 'B' on the wire and 'C' behind it: only 'C' waits, and only while held.
  Push('B');
  Push('C');
  pacer.SetHeld(true);
  At(clock.Now() + ft);
  EXPECT_EQ(Take(), 'B');
  EXPECT_TRUE(clock.InputOnItsWay());
  {
    // A pacer that goes while it holds frames back holds nothing any more.
    host::RxPacer other(machine.clock(), *machine.uart(2), [] {});
    other.SetHeld(true);
    pc::Frame f;
    other.Push(f);
    pacer.SetHeld(false);
    EXPECT_TRUE(clock.InputOnItsWay());
  }
  EXPECT_FALSE(clock.InputOnItsWay());
  At(clock.Now() + ft);
  EXPECT_EQ(Take(), 'C');
  EXPECT_FALSE(clock.InputOnItsWay());
}

TEST_F(PacerTest, ALineQuietForAWhileStartsTheNextFrameNow) {
  const pc::Nanos ft = kFrame57600;
  Push('A');
  At(machine.clock().Now() + 4 * ft);
  EXPECT_EQ(Take(), 'A');
  const pc::Nanos later = machine.clock().Now();
  Push('B');
  At(later + ft - 1);
  EXPECT_FALSE(Ready());
  At(later + ft);
  EXPECT_EQ(Take(), 'B');
  EXPECT_EQ(drained, 2);
}

TEST_F(PacerTest, ABreakArrivesAsABreak) {
  pc::Frame f;
  f.is_break = true;
  pacer.Push(f);
  At(machine.clock().Now() + kFrame57600);
  EXPECT_TRUE(uart().registers().lsr & Uart16450::kLsrBreak);
}

// A line cut off: the frame on the wire and those queued behind it never arrive, whatever waited
// for them runs at once, held or not, and the next frame takes the line from the moment of the
// cut.
TEST_F(PacerTest, DiscardedFramesNeverArriveAndWhatWaitedForThemRunsAtOnce) {
  const pc::Nanos ft = kFrame57600;
  const pc::Clock& clock = machine.clock();
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "flowing");
    const pc::Nanos t0 = clock.Now();
    Push('A');
    Push('B');
    Push('C');
    int after = 0;
    pacer.AfterQueued([&] { ++after; });
    At(t0 + ft);
    EXPECT_EQ(Take(), 'A');
    pacer.SetHeld(held);
    At(t0 + ft + ft / 2);  // 'B' halfway across (held: it goes on), 'C' behind it
    const int drained_before = drained;
    pacer.Discard();
    EXPECT_TRUE(pacer.idle());
    EXPECT_EQ(after, 1);
    EXPECT_EQ(drained, drained_before + 1);
    EXPECT_FALSE(clock.InputOnItsWay());
    At(t0 + 10 * ft);
    EXPECT_FALSE(Ready());
    pacer.SetHeld(false);
    const pc::Nanos cut = clock.Now();
    Push('D');
    At(cut + ft - 1);
    EXPECT_FALSE(Ready());
    At(cut + ft);
    EXPECT_EQ(Take(), 'D');
  }
}

}  // namespace
