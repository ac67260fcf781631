// A real-time machine behind its host, in controlled time: the host's clock is the test's, and
// moves only when the machine waits on it (or when a case says it moves as it is read). The
// clock falls behind when the host wakes up past what it waited for, serves what fell due
// meanwhile each at its own time, never passes the host's time, and is never more than
// Clock::kMaxLag behind. A burst of paced frames is slept through, and each frame still meets
// the interrupt handler at its own time, the last one on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/host/link/rx_pacer.h"
#include "platform/pc/hardware.h"
#include "platform/pc/machine.h"

namespace {

using pc::Nanos;
using pc::Uart16450;

constexpr Nanos kMaxLag = pc::Clock::kMaxLag;
constexpr Nanos kSleepPast = pc::Clock::kMaxSleepPast;
// A frame at 57600 8N1: 10 bits x 1e9 / 57600 ns, to the nearest ns.
constexpr Nanos kFrame = 173611;

// The host's clock and its way of waiting. Each wait ends `late` after the time it was asked
// to sleep to (for a punctual deadline, the lead's start, after which it watches the clock up to
// the deadline), or `stall` later still, once. Every read of its clock moves it by `tick`, as
// the host's time runs on while the machine works.
class ControlledHost : public pc::HostClock, public pc::HostWaiter {
 public:
  Nanos Now() const override {
    const Nanos t = now;
    now += tick;
    return t;
  }
  struct Wait {
    Nanos deadline;
    Nanos punctual_lead;
    Nanos from;  // the host's time when the wait began
  };
  bool WaitUntil(Nanos deadline, Nanos punctual_lead) override {
    ++waits;
    log.push_back({deadline, punctual_lead, now});
    if (deadline == pc::kNever) throw std::logic_error("the machine waits for nothing");
    // A descriptor that becomes ready first ends the wait, `late` after it did.
    if (arrival != pc::kNever &&
        std::max(now, arrival + late) <= std::max(now, deadline - punctual_lead + late)) {
      now = std::max(now, arrival + late);
      arrival = pc::kNever;
      on_arrival();
      return true;
    }
    now = std::max(now, deadline - punctual_lead + late + stall);
    if (punctual_lead > 0) now = std::max(now, deadline);
    stall = 0;
    const bool served = serve_next;
    serve_next = false;
    return served;
  }

  mutable Nanos now = 0;
  Nanos tick = 0;
  Nanos late = 0;
  Nanos stall = 0;
  bool serve_next = false;  // the next wait ends with a descriptor served
  // When a descriptor becomes ready (kNever: none), and what serving it does.
  Nanos arrival = pc::kNever;
  std::function<void()> on_arrival;
  int waits = 0;
  std::vector<Wait> log;
};

pc::MachineConfig ConfigOn(const ControlledHost& host) {
  pc::MachineConfig c;
  c.mode = pc::Clock::Mode::RealTime;
  c.host_clock = &host;
  return c;
}

// ---- the clock ----

class BehindTest : public ::testing::Test {
 protected:
  BehindTest() : clock(pc::Clock::Mode::RealTime, &host) {}
  ControlledHost host;
  pc::Clock clock;
};

TEST_F(BehindTest, AHostThatWokeUpLateHasTheClockResumeWhereItWaitedForAtMostTheLagBehind) {
  struct Case {
    Nanos woke_after;  // how long after the time waited for the host woke up
    Nanos now_after;   // the clock's time then, from the time waited for
    bool behind;
  };
  const Case cases[] = {
      {0, 0, false},
      {-5000, -5000, false},  // woke early (a signal): the clock follows the host
      {300000, 0, true},
      {kMaxLag, 0, true},
      {pc::Milliseconds(100), pc::Milliseconds(100) - kMaxLag, true},
  };
  Nanos when = pc::Milliseconds(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.woke_after);
    when += pc::Seconds(1);
    host.now = when + c.woke_after;
    clock.ResumeFrom(when);
    EXPECT_EQ(clock.behind(), c.behind);
    EXPECT_EQ(clock.Now(), when + c.now_after);
    // Back with the host for the next case.
    EXPECT_FALSE(clock.CatchUpTo(host.now + 1));
    EXPECT_FALSE(clock.behind());
  }
}

TEST_F(BehindTest, BehindTheClockJumpsToTimesTheHostHasPassedAndFollowsItForLaterOnes) {
  host.now = 1000000;
  clock.ResumeFrom(600000);
  ASSERT_EQ(clock.Now(), 600000);
  EXPECT_TRUE(clock.CatchUpTo(700000));
  EXPECT_EQ(clock.Now(), 700000);
  EXPECT_TRUE(clock.CatchUpTo(650000));  // never backwards
  EXPECT_EQ(clock.Now(), 700000);
  EXPECT_TRUE(clock.CatchUpTo(1000000));  // the host's time itself
  EXPECT_EQ(clock.Now(), 1000000);
  EXPECT_FALSE(clock.CatchUpTo(1000001));
  EXPECT_FALSE(clock.behind());
  host.now = 1234567;
  EXPECT_EQ(clock.Now(), 1234567);
  // Not behind: nothing to catch up.
  EXPECT_FALSE(clock.CatchUpTo(1000000));
}

TEST_F(BehindTest, BoundariesBehindCostTheirTimeUntilTheyReachTheHostsThenItsTimeIsTheClocks) {
  // A timer far off, so that only the host's time stops the steps.
  pc::Timer far(clock, [] {});
  far.ArmAt(pc::Seconds(5));
  for (const Nanos tick : {Nanos{0}, Nanos{30}, Nanos{400}}) {
    SCOPED_TRACE(tick);
    host.tick = 0;
    host.now += pc::Seconds(1);
    clock.ResumeFrom(host.now - 10000);
    host.tick = tick;
    Nanos last = clock.Now();
    int steps = 0;
    while (clock.behind()) {
      ASSERT_LT(++steps, 100);
      if (clock.Step(1000)) {
        EXPECT_FALSE(clock.Due());
      }
      const Nanos now = clock.Now();
      EXPECT_GE(now, last);      // never backwards
      EXPECT_LE(now, host.now);  // never past the host
      last = now;
    }
    // Ten steps of 1 µs close a 10 µs lag on a host that stands still; one that runs takes more.
    if (tick == 0) {
      EXPECT_EQ(steps, 10);
    }
    host.tick = 0;
    EXPECT_EQ(clock.Now(), host.now);
  }
}

TEST_F(BehindTest, TimersBehindFireAtTheirOwnTimesOnePerCatchUp) {
  std::vector<Nanos> fired;
  pc::Timer a(clock, [&] { fired.push_back(clock.Now()); });
  pc::Timer b(clock, [&] { fired.push_back(clock.Now()); });
  pc::Timer c(clock, [&] { fired.push_back(clock.Now()); });
  a.ArmAt(100000);
  b.ArmAt(200000);
  c.ArmAt(300000);
  host.now = 350000;
  clock.ResumeFrom(100000);
  // What a main line that only waits does: serve what is due, then wait for the next event.
  while (clock.Due() || clock.CatchUpTo(clock.NextEvent())) clock.RunDue();
  EXPECT_EQ(fired, (std::vector<Nanos>{100000, 200000, 300000}));
  EXPECT_FALSE(clock.behind());
  EXPECT_EQ(clock.Now(), 350000);
}

TEST_F(BehindTest, TheHostSleepsPastTheNextTimerAsFarAsEveryArmedTimerAllows) {
  struct Armed {
    Nanos when;
    Nanos lead;
    Nanos slack;
  };
  struct Case {
    const char* name;
    std::vector<Armed> armed;
    Nanos slack;
  };
  const std::vector<Case> cases = {
      {"none", {}, 0},
      {"no slack", {{1000, 0, 0}}, 0},
      {"own slack", {{1000, 0, 300000}}, 300000},
      {"capped", {{1000, 0, 5 * kSleepPast}}, kSleepPast},
      {"a later timer without slack", {{1000, 0, 300000}, {101000, 0, 0}}, 100000},
      {"a later one's slack ends first", {{1000, 0, 300000}, {51000, 0, 100000}}, 150000},
      {"a punctual one's lead", {{1000, 0, 900000}, {401000, 40000, 0}}, 360000},
      {"a punctual one whose lead reaches back", {{1000, 0, 900000}, {21000, 40000, 0}}, 0},
      {"the first punctual", {{1000, 40000, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<pc::Timer>> timers;
    for (const Armed& a : c.armed) {
      timers.push_back(std::make_unique<pc::Timer>(clock, [] {}));
      timers.back()->set_punctual_lead(a.lead);
      timers.back()->set_slack(a.slack);
      timers.back()->ArmAt(a.when);
    }
    EXPECT_EQ(clock.NextEventSlack(), c.slack);
  }
}

// A transmitter's frame in a program that relays (Timer::set_follows_input) ends nothing a peer
// waits for while input is still on its way: then it is neither punctual nor a limit on the
// sleep. Without input on its way it is what its lead and slack say, as any other timer.
TEST_F(BehindTest, AFrameThatFollowsInputWaitsForTheInputsEnd) {
  struct Armed {
    Nanos when;
    Nanos lead;
    Nanos slack;
    bool follows_input;
  };
  struct Case {
    const char* name;
    std::vector<Armed> armed;
    int held_inputs;  // line ends holding frames back
    Nanos lead;       // the first timer's lead, as the waiter is told it
    Nanos slack;
  };
  const std::vector<Case> cases = {
      {"alone, the end of a burst", {{1000, 40000, 0, true}}, 0, 40000, 0},
      {"alone, more behind it", {{1000, 0, 0, true}}, 0, 0, 0},
      {"behind a frame coming in",
       {{1000, 0, 900000, false}, {21000, 40000, 0, true}},
       0,
       0,
       900000},
      {"before a frame coming in",
       {{1000, 40000, 0, true}, {101000, 0, 300000, false}},
       0,
       0,
       400000},
      {"input held back", {{1000, 40000, 0, true}}, 1, 0, kSleepPast},
      {"input held back, a timer of its own",
       {{1000, 40000, 0, true}, {51000, 0, 0, false}},
       1,
       0,
       50000},
      {"a punctual one that does not follow input",
       {{1000, 0, 900000, false}, {21000, 40000, 0, false}},
       0,
       0,
       0},
      {"the last frame coming in, punctual itself",
       {{1000, 40000, 0, false}, {21000, 40000, 0, true}},
       0,
       40000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<pc::Timer>> timers;
    for (const Armed& a : c.armed) {
      timers.push_back(std::make_unique<pc::Timer>(clock, [] {}));
      timers.back()->set_punctual_lead(a.lead);
      timers.back()->set_slack(a.slack);
      timers.back()->set_follows_input(a.follows_input);
      timers.back()->ArmAt(a.when);
    }
    clock.CountHeldInput(c.held_inputs);
    EXPECT_EQ(clock.NextEventPunctualLead(), c.lead);
    EXPECT_EQ(clock.NextEventSlack(), c.slack);
    clock.CountHeldInput(-c.held_inputs);
  }
}

// A clock told it may sleep longer past its timers lets the host do so, and falls up to twice
// that behind a host that wakes up later still.
TEST_F(BehindTest, ALongerSleepPastLetsTheHostSleepLongerAndTheClockLagFurther) {
  clock.set_sleep_past(pc::Milliseconds(2));
  pc::Timer burst(clock, [] {});
  burst.set_slack(pc::Milliseconds(5));
  burst.ArmAt(1000);
  EXPECT_EQ(clock.NextEventSlack(), pc::Milliseconds(2));
  host.now = 1000 + pc::Milliseconds(7);
  clock.ResumeFrom(1000);
  EXPECT_TRUE(clock.behind());
  EXPECT_EQ(clock.Now(), host.now - pc::Milliseconds(4));
}

// ---- a burst of frames behind the host ----

constexpr std::uint16_t kBase = 0x3F8;

struct Seen {
  std::uint8_t byte;
  Nanos machine;  // the machine's time
  Nanos host;     // the host's
  std::uint8_t lsr;
};

// The far end of COM1: hands the pacer the receiver's news and records what the UART sends.
class FarEnd : public pc::LineEnd {
 public:
  FarEnd(const pc::Clock& clock, const ControlledHost& host) : clock_(clock), host_(host) {}
  void FrameSent(const pc::Frame& frame) override {
    sent.push_back({frame.data, clock_.Now(), host_.now, 0});
  }
  void OutputsChanged(const pc::ModemOutputs&) override {}
  void ReceiverEmptied() override {
    if (pacer != nullptr) pacer->ReceiverEmptied();
  }
  host::RxPacer* pacer = nullptr;
  std::vector<Seen> sent;

 private:
  const pc::Clock& clock_;
  const ControlledHost& host_;
};

struct Handler {
  std::vector<Seen>* received;
  const ControlledHost* host;
  bool echo;
};
constinit Handler g_handler{};

// A receive interrupt as a driver serves it: the identification, the status, the byte, and,
// when echoing, the byte back out (the transmitter keeps up: it sends at the rate it receives).
void ReceiveInterrupt() {
  pc::Machine& m = pc::Machine::Current();
  pc::InPort(kBase + Uart16450::kIir);
  const Nanos machine_time = m.clock().Now();
  const Nanos host_time = g_handler.host->now;
  const std::uint8_t lsr = pc::InPort(kBase + Uart16450::kLsr);
  const std::uint8_t byte = pc::InPort(kBase + Uart16450::kRbrThr);
  g_handler.received->push_back({byte, machine_time, host_time, lsr});
  if (g_handler.echo) pc::OutPort(kBase + Uart16450::kRbrThr, byte);
  pc::OutPort(0x20, 0x20);
}

class BurstTest : public ::testing::Test {
 protected:
  BurstTest()
      : machine(ConfigOn(host)),
        far(machine.clock(), host),
        pacer(machine.clock(), *machine.uart(1), [] {}) {
    host.now = pc::Milliseconds(10);
    machine.set_host_waiter(&host);
    far.pacer = &pacer;
    machine.uart(1)->Attach(&far);
    g_handler = {&received, &host, false};
    machine.cpu().set_vector(0x0C, ReceiveInterrupt);
    // 57600 8N1, the receive interrupt, DTR, RTS and OUT2.
    pc::OutPort(kBase + Uart16450::kLcr, Uart16450::kLcrDlab);
    pc::OutPort(kBase + Uart16450::kRbrThr, 2);
    pc::OutPort(kBase + Uart16450::kIer, 0);
    pc::OutPort(kBase + Uart16450::kLcr, 0x03);
    pc::OutPort(kBase + Uart16450::kIer, Uart16450::kIerRxData);
    pc::OutPort(kBase + Uart16450::kMcr, 0x0B);
    pc::OutPort(0x21, 0xEF);  // IRQ 4 alone unmasked
  }
  ~BurstTest() override {
    machine.uart(1)->Attach(nullptr);
    machine.set_host_waiter(nullptr);
    g_handler = {};
  }
  // `count` frames read at once, as a link hands them over, at the host's time now (on a host
  // whose clock stands still while they are handed over).
  Nanos Push(int count) {
    const Nanos start = machine.clock().Now();
    for (int i = 0; i < count; ++i) {
      pc::Frame f;
      f.data = static_cast<std::uint8_t>('a' + i % 26);
      pacer.Push(f);
    }
    return start;
  }
  // A fresh burst of `count` frames on a host whose waits end `late` and whose clock moves by
  // `tick` a read while the machine runs: served until `frames` frame times from its start.
  Nanos Burst(int count, Nanos late, Nanos tick, int frames) {
    received.clear();
    far.sent.clear();
    host.log.clear();
    host.waits = 0;
    host.late = late;
    const Nanos start = Push(count);
    host.tick = tick;
    machine.WaitUntil(start + frames * kFrame);
    host.tick = 0;
    return start;
  }
  // The checks every burst passes: every byte in order, none overrun, each handed over no
  // sooner than half a frame after the one before, and the machine's time never past the
  // host's nor more than the lag behind it.
  void ExpectSound(int count) {
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < received.size(); ++i) {
      SCOPED_TRACE(i);
      const Seen& s = received[i];
      EXPECT_EQ(s.byte, 'a' + static_cast<int>(i % 26));
      EXPECT_EQ(s.lsr & Uart16450::kLsrOverrun, 0);
      EXPECT_LE(s.machine, s.host);
      EXPECT_LE(s.host - s.machine, kMaxLag);
      if (i > 0) {
        EXPECT_GE(s.machine - received[i - 1].machine, kFrame / 2);
      }
    }
  }

  ControlledHost host;
  pc::Machine machine;
  FarEnd far;
  host::RxPacer pacer;
  std::vector<Seen> received;
};

// The interrupt's entry and the identification read: the handler's time after a frame's end.
constexpr Nanos kHandlerDelay = pc::kInterruptEntryCost + pc::kPortAccessCost;

TEST_F(BurstTest, TheHostSleepsThroughTheBurstAndEachFrameMeetsTheHandlerAtItsOwnTime) {
  constexpr int kCount = 40;
  // Each wake-up late by up to nearly the last frame's lead, and the host's time standing still
  // or running on while the machine serves what it slept through.
  for (const Nanos late : {Nanos{0}, Nanos{20000}, Nanos{40000}}) {
    for (const Nanos tick : {Nanos{0}, Nanos{2000}}) {
      SCOPED_TRACE(testing::Message() << "late " << late << " tick " << tick);
      const Nanos start = Burst(kCount, late, tick, kCount + 2);
      ASSERT_NO_FATAL_FAILURE(ExpectSound(kCount));
      // At its own time: the frame's end, plus the handler's own cost to where it reads the clock.
      for (int i = 0; i + 1 < kCount; ++i) {
        SCOPED_TRACE(i);
        const Nanos due = start + (i + 1) * kFrame;
        const Seen& s = received[static_cast<std::size_t>(i)];
        EXPECT_GE(s.machine, due);
        EXPECT_LE(s.machine, due + kHandlerDelay);
      }
      // The last frame ends the burst: the host was awake before it, and watched the clock for it.
      const Nanos last = start + kCount * kFrame;
      const auto watched = std::find_if(host.log.begin(), host.log.end(),
                                        [&](const auto& w) { return w.deadline == last; });
      ASSERT_NE(watched, host.log.end());
      EXPECT_EQ(watched->punctual_lead, kFrame / 4);
      EXPECT_LT(watched->from, last);
      // A wake-up at most for each stretch the host may sleep past a frame, the first, and two
      // for the last frame: half a frame before it and at its lead.
      EXPECT_LE(host.waits, kCount * kFrame / kSleepPast + 3);
    }
  }
}

TEST_F(BurstTest, WhatTheMachineSendsBehindTheHostNeverLeavesBeforeItsFrameHasEnded) {
  g_handler.echo = true;
  constexpr int kCount = 30;
  for (const Nanos late : {Nanos{0}, Nanos{60000}, Nanos{250000}}) {
    for (const Nanos tick : {Nanos{0}, Nanos{50}}) {
      SCOPED_TRACE(testing::Message() << "late " << late << " tick " << tick);
      const Nanos start = Burst(kCount, late, tick, kCount + 3);
      ASSERT_NO_FATAL_FAILURE(ExpectSound(kCount));
      ASSERT_EQ(far.sent.size(), static_cast<std::size_t>(kCount));
      for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const Seen& s = far.sent[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.byte, 'a' + i % 26);
        // Its own frame came in, then went out again: two frame times from the start at least.
        EXPECT_GE(s.host, start + (i + 2) * kFrame);
        EXPECT_LE(s.machine, s.host);
      }
    }
  }
}

TEST_F(BurstTest, AHostStoppedForLongerThanTheLagLosesNoFrameAndTheChainCatchesUp) {
  // Each stall falls at a different frame of the burst, and lasts some frames or many.
  constexpr int kCount = 120;
  for (const Nanos stall : {pc::Microseconds(2500), pc::Milliseconds(4)}) {
    for (int stalled_wait = 1; stalled_wait <= 4; ++stalled_wait) {
      SCOPED_TRACE(testing::Message() << "stall " << stall << " at wait " << stalled_wait);
      received.clear();
      host.waits = 0;
      host.late = 0;
      const Nanos start = Push(kCount);
      // Waits one at a time up to the stalled one, then the rest of the burst.
      while (host.waits + 1 < stalled_wait) machine.IdleWait();
      host.stall = stall;
      machine.WaitUntil(start + (kCount + 2) * kFrame);
      ASSERT_NO_FATAL_FAILURE(ExpectSound(kCount));
      // Half-frame spacing made the time up: the last frame ends on the chain, on time.
      EXPECT_EQ(received.back().host, start + kCount * kFrame);
      EXPECT_EQ(received.back().machine, start + kCount * kFrame);
    }
  }
}

// The main line's own deadline, behind the host, comes between the frames as its time says:
// swept across a frame's end.
TEST_F(BurstTest, AMainLineDeadlineBehindTheHostComesBetweenTheFramesAsItsTimeSays) {
  constexpr int kCount = 8;
  for (int frame = 1; frame <= 6; ++frame) {
    for (const Nanos offset : {Nanos{-1}, Nanos{0}, Nanos{1}}) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " offset " << offset);
      received.clear();
      host.waits = 0;
      const Nanos start = Push(kCount);
      const Nanos deadline = start + frame * kFrame + offset;
      machine.WaitUntil(deadline);
      // The host slept to the deadline in one go, and the frames up to it were served behind.
      EXPECT_EQ(host.waits, 1);
      EXPECT_EQ(received.size(), static_cast<std::size_t>(offset < 0 ? frame - 1 : frame));
      EXPECT_GE(machine.clock().Now(), deadline);
      EXPECT_LE(machine.clock().Now(), host.now);
      machine.WaitUntil(start + (kCount + 2) * kFrame);
      ASSERT_NO_FATAL_FAILURE(ExpectSound(kCount));
    }
  }
}

TEST_F(BurstTest, AWaitThatServedADescriptorStillServesWhatFellDueAtItsOwnTime) {
  // A frame whose timer the host slept past while a descriptor woke it: it is served at its own
  // time, behind the host, as after any late wake-up. Were the machine carried to the host's
  // time instead, every frame after it would start that much late, and a line fed a little at a
  // time would lose a wake-up's lateness with every write.
  constexpr int kCount = 8;
  const Nanos start = Push(kCount);
  host.late = 0;
  host.serve_next = true;
  machine.IdleWait();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(machine.clock().behind());
  EXPECT_LT(received[0].machine, received[0].host);
  machine.WaitUntil(start + 2 * kCount * kFrame);
  ASSERT_NO_FATAL_FAILURE(ExpectSound(kCount));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const Nanos due = start + (i + 1) * kFrame;
    EXPECT_GE(received[static_cast<std::size_t>(i)].machine, due);
    EXPECT_LE(received[static_cast<std::size_t>(i)].machine, due + kHandlerDelay);
  }
}

// A peer that writes at exactly the line rate, a few bytes at a time, as a sender keeping to
// the line's rate does: each write wakes the host, up to the kernel's lateness after it came,
// often while the host sleeps on past a frame with slack. The line loses nothing write after
// write: frame i ends i + 1 frame times after the first began, however the writes cut the
// stream. (A wake-up for a descriptor once carried the machine to the host's time, and the
// frames due meanwhile started that much late, write after write.)
TEST_F(BurstTest, WritesAtTheLineRateKeepTheLineBusyHoweverLateTheHostWakesForThem) {
  constexpr int kWrites = 12;
  constexpr int kAhead = 4;
  for (const int size : {1, 2, 3, 8}) {
    for (const Nanos late : {Nanos{0}, Nanos{7000}, Nanos{13000}, Nanos{20000}, Nanos{40000}}) {
      SCOPED_TRACE(testing::Message() << size << " a write, late " << late);
      received.clear();
      host.log.clear();
      host.late = late;
      const Nanos start = machine.clock().Now() + pc::Milliseconds(1);
      int written = 0;
      int pushed = 0;
      host.arrival = start;
      host.on_arrival = [&] {
        // The first write is a few frames ahead of the rest, as a sender's first is that has
        // been kept waiting: the later ones come while frames with slack are on the wire.
        const int count = written == 0 ? size + kAhead : size;
        for (int i = 0; i < count; ++i) {
          pc::Frame f;
          f.data = static_cast<std::uint8_t>('a' + pushed++ % 26);
          pacer.Push(f);
        }
        ++written;
        if (written < kWrites) host.arrival = start + written * size * kFrame;
      };
      const int frames = size * kWrites + kAhead;
      machine.WaitUntil(start + (frames + 2) * kFrame);
      ASSERT_NO_FATAL_FAILURE(ExpectSound(frames));
      for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        // The first write found the line idle long since: it starts when the host saw it.
        const Nanos due = start + late + (i + 1) * kFrame;
        EXPECT_GE(received[static_cast<std::size_t>(i)].machine, due);
        EXPECT_LE(received[static_cast<std::size_t>(i)].machine, due + kHandlerDelay);
      }
    }
  }
}

// ---- a burst relayed from one line to another ----

constexpr std::uint16_t kCom2 = 0x2F8;
// A relaying machine's host sleeps up to 2 ms past a frame, and falls up to twice that behind.
constexpr Nanos kRelaySleepPast = pc::Milliseconds(2);
constexpr Nanos kRelayLag = pc::Milliseconds(4);
// A frame and a bit at 115200 8N1, the rate of both lines here, to the nearest ns.
constexpr Nanos kFastFrame = 86806;
constexpr Nanos kFastBit = 8681;

struct Relay {
  const ControlledHost* host;
  std::vector<Seen>* received;
};
constinit Relay g_relay{};

// A modem's receive interrupt during a call: the byte from COM1 goes straight out of COM2. At
// the same rate as it comes in, COM2's holding register has always emptied again when the next
// byte comes, and takes it while the byte before is still going out.
void RelayInterrupt() {
  pc::Machine& m = pc::Machine::Current();
  pc::InPort(kBase + Uart16450::kIir);
  const std::uint8_t byte = pc::InPort(kBase + Uart16450::kRbrThr);
  g_relay.received->push_back({byte, m.clock().Now(), g_relay.host->now, 0});
  pc::OutPort(kCom2 + Uart16450::kRbrThr, byte);
  pc::OutPort(0x20, 0x20);
}

class RelayBurstTest : public ::testing::TestWithParam<bool> {
 protected:
  static pc::MachineConfig Config(const ControlledHost& host, bool relays) {
    pc::MachineConfig c = ConfigOn(host);
    c.relays = relays;
    return c;
  }
  RelayBurstTest()
      : machine(Config(host, GetParam())),
        computer(machine.clock(), host),
        line(machine.clock(), host),
        pacer(machine.clock(), *machine.uart(1), [] {}) {
    host.now = pc::Milliseconds(10);
    machine.set_host_waiter(&host);
    computer.pacer = &pacer;
    machine.uart(1)->Attach(&computer);
    machine.uart(2)->Attach(&line);
    g_relay = {&host, &received};
    machine.cpu().set_vector(0x0C, RelayInterrupt);
    // Both at 115200 8N1, COM1 with its receive interrupt, COM2 written blind.
    for (const std::uint16_t base : {kBase, kCom2}) {
      pc::OutPort(base + Uart16450::kLcr, Uart16450::kLcrDlab);
      pc::OutPort(base + Uart16450::kRbrThr, 1);
      pc::OutPort(base + Uart16450::kIer, 0);
      pc::OutPort(base + Uart16450::kLcr, 0x03);
    }
    pc::OutPort(kBase + Uart16450::kIer, Uart16450::kIerRxData);
    pc::OutPort(kBase + Uart16450::kMcr, 0x0B);
    pc::OutPort(0x21, 0xEF);
  }
  ~RelayBurstTest() override {
    machine.uart(1)->Attach(nullptr);
    machine.uart(2)->Attach(nullptr);
    machine.set_host_waiter(nullptr);
    g_relay = {};
  }

  ControlledHost host;
  pc::Machine machine;
  FarEnd computer;
  FarEnd line;
  host::RxPacer pacer;
  std::vector<Seen> received;
};

// Relaying, the host sleeps through the burst as it does through one it only receives, and
// what goes out meanwhile is served at its own time; the relay's last frame, the end of what
// the peer waits for, is watched for and leaves on time. Without the relay each frame sent
// wakes the host.
TEST_P(RelayBurstTest, TheHostSleepsThroughARelayedBurstAndItsLastFrameLeavesOnTime) {
  constexpr int kCount = 60;
  const bool relays = GetParam();
  for (const Nanos late : {Nanos{0}, Nanos{15000}}) {
    for (const Nanos tick : {Nanos{0}, Nanos{1000}}) {
      SCOPED_TRACE(testing::Message() << "late " << late << " tick " << tick);
      received.clear();
      line.sent.clear();
      host.log.clear();
      host.waits = 0;
      host.late = late;
      const Nanos start = machine.clock().Now();
      for (int i = 0; i < kCount; ++i) {
        pc::Frame f;
        f.data = static_cast<std::uint8_t>('a' + i % 26);
        pacer.Push(f);
      }
      host.tick = tick;
      machine.WaitUntil(start + (kCount + 3) * kFastFrame);
      host.tick = 0;
      ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
      ASSERT_EQ(line.sent.size(), static_cast<std::size_t>(kCount));
      // Where the host's time runs on as it is read, the handler's accesses cost what it says.
      const Nanos slop = 2 * pc::kPortAccessCost + 4 * tick;
      for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const Seen& in = received[static_cast<std::size_t>(i)];
        const Seen& out = line.sent[static_cast<std::size_t>(i)];
        EXPECT_EQ(out.byte, 'a' + i % 26);
        // The first out a bit time and a frame after the handler wrote it, and the others back
        // to back behind it: each came in before the one before it had gone out. None leaves
        // before that on the host's clock, nor more than the lag behind it.
        const Nanos due =
            i == 0 ? in.machine + kFastBit + kFastFrame : line.sent[0].machine + i * kFastFrame;
        EXPECT_GE(out.machine, due);
        EXPECT_LE(out.machine, due + slop);
        EXPECT_GT(out.machine, in.machine + kFastFrame);
        EXPECT_LE(out.machine, out.host);
        EXPECT_LE(out.host - out.machine, relays ? kRelayLag : kMaxLag);
      }
      // The last frame out: the host was awake before it and watched the clock for it, for
      // longer than a quarter frame at this rate, which is less than the host wakes up late.
      const Seen& last = line.sent.back();
      const auto watched = std::find_if(host.log.begin(), host.log.end(), [&](const auto& w) {
        return w.punctual_lead == pc::Microseconds(40) && w.deadline <= last.machine &&
               w.deadline >= last.machine - slop;
      });
      ASSERT_NE(watched, host.log.end());
      EXPECT_LT(watched->from, watched->deadline);
      EXPECT_LE(last.host - watched->deadline, slop);
      if (relays) {
        // A wake-up for each stretch the host may sleep past a frame, and a few for the last
        // frame in and the last out, each woken for before it and at its lead.
        EXPECT_LE(host.waits, kCount * kFastFrame / kRelaySleepPast + 5);
      } else {
        EXPECT_GE(host.waits, kCount / 2);  // a wake-up for nearly every frame
      }
    }
  }
}

// A relayed stream: input that goes on at the line's rate for far longer than a burst, as a
// file sent both ways keeps a call's lines. Once the line streams the host sleeps up to the
// stream's limit past its frames, each still served at its own time and back to back; the
// stream's end, once its input stops, leaves no later than a burst's relay would.
class RelayStreamTest : public RelayBurstTest {};

TEST_P(RelayStreamTest, AStreamIsSleptThroughLongerAndItsEndLeavesAsABurstsWould) {
  constexpr int kCount = 1000;  // some 87 ms at 115200
  constexpr Nanos kStreamSleepPast = pc::Milliseconds(5);
  pacer.set_streams(true);
  for (const Nanos late : {Nanos{0}, Nanos{15000}}) {
    SCOPED_TRACE(testing::Message() << "late " << late);
    received.clear();
    line.sent.clear();
    host.log.clear();
    host.waits = 0;
    host.late = late;
    const Nanos start = machine.clock().Now();
    for (int i = 0; i < kCount; ++i) {
      pc::Frame f;
      f.data = static_cast<std::uint8_t>(i);
      pacer.Push(f);
    }
    machine.WaitUntil(start + (kCount + 3) * kFastFrame + pc::Milliseconds(20));
    ASSERT_EQ(line.sent.size(), static_cast<std::size_t>(kCount));
    const Nanos slop = 2 * pc::kPortAccessCost;
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      const Seen& out = line.sent[static_cast<std::size_t>(i)];
      EXPECT_EQ(out.byte, static_cast<std::uint8_t>(i));
      EXPECT_GE(out.machine, line.sent[0].machine + i * kFastFrame);
      EXPECT_LE(out.machine, line.sent[0].machine + i * kFastFrame + slop);
      EXPECT_LE(out.machine, out.host);
      EXPECT_LE(out.host - out.machine, 2 * kStreamSleepPast);
    }
    // The first 10 ms are a burst (a wake-up every 2 ms at most); the rest a stream, a wake-up
    // every 5 ms; a few more for the end. A wake-up every 2 ms throughout would be some 45.
    const Nanos stream = line.sent.back().machine - start;
    EXPECT_LE(host.waits, pc::Milliseconds(10) / kRelaySleepPast +
                              (stream - pc::Milliseconds(10)) / kStreamSleepPast + 6);
    // The last frame in and the last out: each no more than a burst's sleep past its time.
    EXPECT_LE(received.back().host - received.back().machine, kRelaySleepPast + late + slop);
    EXPECT_LE(line.sent.back().host - line.sent.back().machine, kRelaySleepPast + late + slop);
  }
}

INSTANTIATE_TEST_SUITE_P(Relays, RelayStreamTest, ::testing::Values(true));

// ---- a backlog relayed out more slowly than it came in ----

// A frame at 57600 8N1, COM2's rate here, to the nearest ns.
constexpr Nanos kSlowFrame = 173611;

// A modem's two interrupts during a call whose line is slower than its computer: what COM1
// receives waits in a ring of the program's while COM2 is busy, and COM2's transmitter-empty
// interrupt takes the next byte from it, as a driver's transmit ring works.
struct Backlog {
  const ControlledHost* host = nullptr;
  std::vector<Seen>* received = nullptr;
  std::vector<std::uint8_t> ring;
  std::size_t taken = 0;
  bool tx_idle = true;
};
constinit Backlog* g_backlog = nullptr;

void BacklogReceive() {
  pc::Machine& m = pc::Machine::Current();
  pc::InPort(kBase + Uart16450::kIir);
  const std::uint8_t byte = pc::InPort(kBase + Uart16450::kRbrThr);
  g_backlog->received->push_back({byte, m.clock().Now(), g_backlog->host->now, 0});
  if (g_backlog->tx_idle) {
    g_backlog->tx_idle = false;
    pc::OutPort(kCom2 + Uart16450::kRbrThr, byte);
  } else {
    g_backlog->ring.push_back(byte);
  }
  pc::OutPort(0x20, 0x20);
}

void BacklogTransmit() {
  if (pc::InPort(kCom2 + Uart16450::kIir) == Uart16450::kIirThre) {
    if (g_backlog->taken < g_backlog->ring.size()) {
      pc::OutPort(kCom2 + Uart16450::kRbrThr, g_backlog->ring[g_backlog->taken++]);
    } else {
      g_backlog->tx_idle = true;
    }
  }
  pc::OutPort(0x20, 0x20);
}

class BacklogTest : public ::testing::Test {
 protected:
  static pc::MachineConfig Config(const ControlledHost& host) {
    pc::MachineConfig c = ConfigOn(host);
    c.relays = true;
    return c;
  }
  BacklogTest()
      : machine(Config(host)),
        computer(machine.clock(), host),
        line(machine.clock(), host),
        pacer(machine.clock(), *machine.uart(1), [] {}) {
    host.now = pc::Milliseconds(10);
    machine.set_host_waiter(&host);
    computer.pacer = &pacer;
    machine.uart(1)->Attach(&computer);
    machine.uart(2)->Attach(&line);
    state.host = &host;
    state.received = &received;
    g_backlog = &state;
    machine.cpu().set_vector(0x0C, BacklogReceive);
    machine.cpu().set_vector(0x0B, BacklogTransmit);
    // COM1 at 115200 8N1 with its receive interrupt, COM2 at 57600 8N1 with its
    // transmitter-empty interrupt; both with OUT2, IRQ 3 and 4 unmasked.
    for (const std::uint16_t base : {kBase, kCom2}) {
      pc::OutPort(base + Uart16450::kLcr, Uart16450::kLcrDlab);
      pc::OutPort(base + Uart16450::kRbrThr, base == kBase ? 1 : 2);
      pc::OutPort(base + Uart16450::kIer, 0);
      pc::OutPort(base + Uart16450::kLcr, 0x03);
      pc::OutPort(base + Uart16450::kMcr, 0x0B);
    }
    pc::OutPort(kBase + Uart16450::kIer, Uart16450::kIerRxData);
    pc::OutPort(kCom2 + Uart16450::kIer, Uart16450::kIerThre);
    pc::OutPort(0x21, 0xE7);
  }
  ~BacklogTest() override {
    machine.uart(1)->Attach(nullptr);
    machine.uart(2)->Attach(nullptr);
    machine.set_host_waiter(nullptr);
    g_backlog = nullptr;
  }

  ControlledHost host;
  pc::Machine machine;
  FarEnd computer;
  FarEnd line;
  host::RxPacer pacer;
  Backlog state;
  std::vector<Seen> received;
};

// What the program's ring holds once its input has ended goes out frame after frame, each at
// its own time, without a wake-up of the host for each: after the first few the host sleeps on
// past them as it may, and the last of them leaves no more than the lag after its time. (Each
// frame of such a drain once woke the host: nothing told it that the next would follow.)
TEST_F(BacklogTest, ABacklogThatGoesOnAfterItsInputHasEndedIsSleptThrough) {
  constexpr int kCount = 48;
  for (const Nanos late : {Nanos{0}, Nanos{15000}}) {
    for (const Nanos tick : {Nanos{0}, Nanos{1000}}) {
      SCOPED_TRACE(testing::Message() << "late " << late << " tick " << tick);
      received.clear();
      line.sent.clear();
      state.ring.clear();
      state.taken = 0;
      host.log.clear();
      host.waits = 0;
      host.late = late;
      const Nanos start = machine.clock().Now();
      for (int i = 0; i < kCount; ++i) {
        pc::Frame f;
        f.data = static_cast<std::uint8_t>('a' + i % 26);
        pacer.Push(f);
      }
      host.tick = tick;
      machine.WaitUntil(start + (kCount + 4) * kSlowFrame);
      host.tick = 0;
      ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
      ASSERT_EQ(line.sent.size(), static_cast<std::size_t>(kCount));
      const Nanos slop = 2 * pc::kPortAccessCost + pc::kInterruptEntryCost + 4 * tick;
      for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const Seen& out = line.sent[static_cast<std::size_t>(i)];
        EXPECT_EQ(out.byte, 'a' + i % 26);
        // Back to back behind the first, never before its time on the host's clock.
        EXPECT_GE(out.machine, line.sent[0].machine + i * kSlowFrame);
        EXPECT_LE(out.machine, line.sent[0].machine + i * kSlowFrame + slop);
        EXPECT_LE(out.machine, out.host);
        EXPECT_LE(out.host - out.machine, kRelayLag);
      }
      // The drain: from the last frame in to the last out, some 24 frames at 57600.
      const Nanos input_end = received.back().machine;
      const Nanos drain = line.sent.back().machine - input_end;
      const auto waits_in_drain = std::count_if(host.log.begin(), host.log.end(),
                                                [&](const auto& w) { return w.from > input_end; });
      EXPECT_LE(waits_in_drain, drain / kRelaySleepPast + 8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RelayingOrNot, RelayBurstTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Relays" : "DoesNot";
                         });

}  // namespace
