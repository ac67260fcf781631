// The machine as a whole: interrupt delivery at instruction boundaries and the interrupt flag,
// the vector services and the stand-in system handler, the trace, and the two clock modes.
#include "platform/pc/machine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/pc/hardware.h"

namespace {

using pc::Machine;

struct Seen {
  int calls = 0;
  bool if_inside = true;
  int depth_inside = 0;
  pc::Nanos time = 0;
};
constinit Seen* g_seen = nullptr;

// A handler that clears the UART's transmitter-empty source (by reading the identification)
// and acknowledges the controller.
void TestHandler() {
  Machine& m = Machine::Current();
  ++g_seen->calls;
  g_seen->if_inside = m.cpu().interrupts_enabled();
  g_seen->depth_inside = m.cpu().interrupt_depth();
  g_seen->time = m.clock().Now();
  pc::InPort(0x3FA);
  pc::OutPort(0x20, 0x20);
}

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() { g_seen = &seen; }
  ~DeliveryTest() override { g_seen = nullptr; }
  // UART 1 with only the transmitter-empty source enabled and OUT2 on: raising it is one write.
  void ArmUart() {
    pc::OutPort(0x3FC, 0x08);
    pc::OutPort(0x3F9, 0x02);
  }
  Machine machine;
  Seen seen;
};

TEST_F(DeliveryTest, HeldWhileTheFlagIsClearAndDeliveredAtTheFirstBoundaryAfter) {
  pc::SetVector(0x0C, &TestHandler);
  pc::OutPort(0x21, 0xA8);  // IRQ 4 unmasked
  pc::DisableInterrupts();
  ArmUart();
  for (int i = 0; i < 5; ++i) pc::InPort(0x3FB);  // boundaries with the flag clear
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(machine.pic().irr() & 0x10, 0x10);
  pc::EnableInterrupts();
  EXPECT_EQ(seen.calls, 1);  // delivered at the enabling boundary itself
  EXPECT_FALSE(seen.if_inside);
  EXPECT_EQ(seen.depth_inside, 1);
  EXPECT_TRUE(machine.cpu().interrupts_enabled());  // restored by the return
  EXPECT_EQ(machine.cpu().interrupt_depth(), 0);
  EXPECT_EQ(machine.pic().isr(), 0x00);
}

TEST_F(DeliveryTest, MaskedLineIsNotDelivered) {
  pc::SetVector(0x0C, &TestHandler);
  ArmUart();
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(machine.system_irq_calls(), 0);
  pc::OutPort(0x21, 0xA8);
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(DeliveryTest, StandInSystemHandlerOnTheSerialVectors) {
  EXPECT_EQ(pc::GetVector(0x0B), &pc::SystemIrqHandler);
  EXPECT_EQ(pc::GetVector(0x0C), &pc::SystemIrqHandler);
  EXPECT_EQ(pc::GetVector(0x0D), nullptr);
  pc::OutPort(0x21, 0xA8);
  ArmUart();
  EXPECT_EQ(machine.system_irq_calls(), 1);
  EXPECT_EQ(machine.pic().isr(), 0x00);  // it acknowledged the controller
}

TEST_F(DeliveryTest, TraceRecordsAccessesAndInterrupts) {
  machine.trace().RecordToMemory();
  pc::SetVector(0x0C, &TestHandler);
  pc::OutPort(0x21, 0xA8);
  ArmUart();
  const std::vector<std::string> expected = {
      "1 out 021 A8", "2 out 3FC 08", "3 out 3F9 02", "4 int 0C", "6 in 3FA 02", "7 out 020 20",
  };
  EXPECT_EQ(machine.trace().lines(), expected);
}

// The trace holds what was done while it recorded, the machine's own devices and open ports
// alike, when it starts after the machine has run and when it starts again after a stop; in
// between, the accesses act all the same and leave no line.
TEST(MachineTrace, RecordsTheAccessesMadeWhileItIsOn) {
  Machine machine;
  machine.Out(0x3FF, 0x11);  // a UART's scratch register, at 0 µs
  machine.trace().RecordToMemory();
  machine.Out(0x3FF, 0x22);
  EXPECT_EQ(machine.In(0x3FF), 0x22);
  EXPECT_EQ(machine.In(0x300), 0xFF);  // open
  machine.trace().Stop();
  machine.Out(0x21, 0xB9);
  EXPECT_EQ(machine.In(0x21), 0xB9);
  machine.trace().RecordToMemory();
  machine.Out(0x3FF, 0x33);
  EXPECT_EQ(machine.In(0x21), 0xB9);
  const std::vector<std::string> expected = {
      "1 out 3FF 22", "2 in 3FF 22", "3 in 300 FF", "6 out 3FF 33", "7 in 021 B9",
  };
  EXPECT_EQ(machine.trace().lines(), expected);
}

TEST(VirtualTime, WaitingJumpsToEventsAndStallsWithNone) {
  Machine machine;
  int fired = 0;
  pc::Timer timer(machine.clock(), [&] { ++fired; });
  timer.ArmAt(pc::Seconds(3));
  machine.IdleWait();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(machine.clock().Now(), pc::Seconds(3));
  machine.WaitUntil(pc::Seconds(10));
  EXPECT_EQ(machine.clock().Now(), pc::Seconds(10));
  EXPECT_THROW(machine.IdleWait(), pc::MachineStalled);
}

TEST(VirtualTime, TimersDueTogetherFireInArmingOrder) {
  pc::Clock clock(pc::Clock::Mode::Virtual);
  std::vector<int> order;
  pc::Timer a(clock, [&] { order.push_back(1); });
  pc::Timer b(clock, [&] { order.push_back(2); });
  pc::Timer c(clock, [&] { order.push_back(3); });
  b.ArmAt(100);
  a.ArmAt(100);
  c.ArmAt(50);
  clock.JumpTo(100);
  EXPECT_EQ(clock.RunDue(), 3);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(RealTime, ClockFollowsTheMonotonicClockAndWaitsDoNotSpin) {
  pc::MachineConfig config;
  config.mode = pc::Clock::Mode::RealTime;
  Machine machine(config);
  const pc::Nanos start = machine.clock().Now();
  int fired = 0;
  pc::Timer timer(machine.clock(), [&] { ++fired; });
  timer.ArmAt(start + pc::Milliseconds(150));
  const double cpu_before = CpuSeconds();
  machine.WaitUntil(start + pc::Milliseconds(300));
  const double cpu_used = CpuSeconds() - cpu_before;
  EXPECT_EQ(fired, 1);
  EXPECT_GE(machine.clock().Now() - start, pc::Milliseconds(300));
  // A spinning wait would burn the whole 300 ms; a sleeping one next to nothing.
  EXPECT_LT(cpu_used, 0.05);
}

}  // namespace
