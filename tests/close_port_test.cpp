// Closing a port: nothing for a closed one, the drain (no wait when empty, no overall limit
// while the ring moves, the time-out when it does not), the slot's list edited in place, the
// IRQ and vector given back after the last port only, and the rings the driver owned freed.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/pc/hardware.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "support/driver_fixture.h"
#include "support/scripted_peer.h"

namespace {

using serial::ClosePort;
using serial::IrqSlotTable;
using serial::OpenPort;
using serial::PortTable;
using support::DriverTest;
using support::Rig;

class ClosePortTest : public DriverTest {};

TEST_F(ClosePortTest, AClosedPortIsLeftAlone) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ClosePort(1);
  LogCallbacks(1);
  const serial::PortRecord before = PortTable[1];
  const pc::Nanos t = machine.clock().Now();
  StartTrace();
  ClosePort(1);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(machine.clock().Now(), t);
  EXPECT_EQ(log.calls.size(), 0u);
  EXPECT_EQ(PortTable[1].Slot, before.Slot);
  EXPECT_EQ(IrqSlotTable[1].Count, 0);
}

TEST_F(ClosePortTest, AnEmptyRingIsNotWaitedFor) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(100));
  StartTrace();
  const pc::Nanos t = machine.clock().Now();
  ClosePort(1);
  EXPECT_LT(machine.clock().Now() - t, pc::Microseconds(100));
  // The UART silenced, then the IRQ masked: no delay in between.
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"out 3F9 00", "out 3FC 00", "in 021 A8", "out 021 B8"}));
}

TEST_F(ClosePortTest, QueuedBytesAreDrainedBeforeTheUartIsSilenced) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  const std::string text =
      "a hundred bytes or so, queued just before the port is closed, "
      "must all still reach the line.";
  for (char ch : text) ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(ch)));
  ClosePort(1);
  EXPECT_EQ(PortTable[1].TxHead, PortTable[1].TxTail);
  EXPECT_NE(PortTable[1].LineStatus, serial::LineStatusTimeout);
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), text);
}

// At 50 bit/s a byte takes 200 ms, so ten take two seconds: far past one time-out, but the
// countdown starts again with every byte that leaves.
TEST_F(ClosePortTest, ASlowDrainThatKeepsMovingHasNoOverallLimit) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_format(pc::FrameFormat{50.0, 8, pc::Parity::None, 1});
  LogCallbacks(1);
  ASSERT_TRUE(OpenPort(1, 50, 8, 1, 'N'));
  for (char ch : std::string("0123456789"))
    ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(ch)));
  const pc::Nanos t = machine.clock().Now();
  ClosePort(1);
  EXPECT_GT(machine.clock().Now() - t, pc::Milliseconds(1500));
  EXPECT_EQ(log.calls.size(), 0u);
  EXPECT_NE(PortTable[1].LineStatus, serial::LineStatusTimeout);
  Run(pc::Milliseconds(500));
  EXPECT_EQ(peer.received_bytes(), "0123456789");
}

// Output held with bytes queued: the close gives up after a second without progress, reports
// it once on the main line, and closes all the same.
struct HeldCase {
  const char* name;
  bool by_xoff;
};

class HeldCloseTest : public DriverTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldCloseTest, TimesOutAfterASecondReportsItAndClosesAnyway) {
  support::ScriptedPeer peer(machine, 1);
  if (GetParam().by_xoff) {
    PortTable[1].XonXoffOut = true;
  } else {
    PortTable[1].CtsFlow = true;
  }
  LogCallbacks(1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  if (GetParam().by_xoff) {
    peer.Send(serial::XOFF);
    Run(pc::Milliseconds(1));
  }
  ASSERT_FALSE(PortTable[1].TxEnabled);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(serial::SendChar(1, 'w'));
  const pc::Nanos t = machine.clock().Now();
  ClosePort(1);
  const pc::Nanos waited = machine.clock().Now() - t;
  EXPECT_GE(waited, pc::Milliseconds(1000));
  EXPECT_LT(waited, pc::Milliseconds(1001));
  EXPECT_EQ(PortTable[1].LineStatus, serial::LineStatusTimeout);
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x80);
  EXPECT_EQ(log.calls[0].interrupt_depth, 0);
  EXPECT_FALSE(PortTable[1].IsOpen);
  EXPECT_EQ(runtime.heap().block_count(), 0u);
  EXPECT_EQ(machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  EXPECT_EQ(peer.received_bytes(), "");
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldCloseTest,
                         ::testing::Values(HeldCase{"xoff", true}, HeldCase{"cts", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The slot's list after one port leaves: the last member moves into the place that is freed.
struct SlotEditCase {
  std::vector<std::uint16_t> before;
  std::uint16_t closing;
  std::vector<std::uint16_t> after;
};

TEST(ClosePortSlot, TheLastMemberMovesIntoTheFreedPlace) {
  const std::vector<SlotEditCase> cases = {
      {{1, 3}, 1, {3}},       {{1, 3}, 3, {1}},       {{1, 2, 3}, 1, {3, 2}},
      {{1, 2, 3}, 2, {1, 3}}, {{1, 2, 3}, 3, {1, 2}}, {{3, 1, 2}, 3, {2, 1}},
  };
  for (const SlotEditCase& c : cases) {
    SCOPED_TRACE("closing " + std::to_string(c.closing) + " of " + std::to_string(c.before.size()));
    pc::MachineConfig mc;
    mc.com[1].irq = 4;  // port 2 on IRQ 4 too, as a multiport card may wire it
    Rig rig(mc);
    PortTable[2].Irq = 4;
    PortTable[2].Vector = 0x0C;
    for (std::uint16_t port : c.before) ASSERT_TRUE(OpenPort(port, 57600, 8, 1, 'N'));
    ClosePort(c.closing);
    const serial::IrqSlot& s = IrqSlotTable[1];
    ASSERT_EQ(s.Count, c.after.size());
    for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(s.Ports[i + 1], c.after[i]);
  }
}

TEST_F(ClosePortTest, TheVectorAndIrqAreGivenBackAfterTheLastPortOnly) {
  support::ScriptedPeer peer3(machine, 3);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  ClosePort(1);
  EXPECT_EQ(machine.cpu().vector(0x0C), &serial::SlotHandler1);
  EXPECT_EQ(machine.pic().imr(), 0xA8);
  EXPECT_EQ(IrqSlotTable[1].Count, 1);
  EXPECT_EQ(IrqSlotTable[1].Ports[1], 3);
  peer3.Send("still");
  ASSERT_TRUE(serial::SendChar(3, 'o'));
  ASSERT_TRUE(serial::SendChar(3, 'k'));
  Run(pc::Milliseconds(2));
  std::string got;
  std::uint8_t ch = 0;
  while (serial::ReadChar(3, ch)) got.push_back(static_cast<char>(ch));
  EXPECT_EQ(got, "still");
  EXPECT_EQ(peer3.received_bytes(), "ok");

  ClosePort(3);
  EXPECT_EQ(machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  EXPECT_EQ(machine.pic().imr(), 0xB8);
  EXPECT_EQ(IrqSlotTable[1].Count, 0);
  EXPECT_EQ(machine.system_irq_calls(), 0);
}

TEST_F(ClosePortTest, OwnedRingsAreFreedAndACallersKept) {
  std::array<std::uint8_t, 32> own{};
  PortTable[2].TxBuf = own.data();
  PortTable[2].TxSize = 32;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(OpenPort(2, 57600, 8, 1, 'N'));
  EXPECT_EQ(runtime.heap().block_count(), 3u);
  ClosePort(1);
  EXPECT_EQ(PortTable[1].RxBuf, nullptr);
  EXPECT_EQ(PortTable[1].TxBuf, nullptr);
  EXPECT_EQ(runtime.heap().block_count(), 1u);
  ClosePort(2);
  EXPECT_EQ(PortTable[2].RxBuf, nullptr);
  EXPECT_EQ(PortTable[2].TxBuf, own.data());
  EXPECT_EQ(runtime.heap().block_count(), 0u);
  EXPECT_EQ(runtime.heap().free_region_count(), 1u);
}

TEST_F(ClosePortTest, AfterCloseTheUartIsSilentWithItsFormatKept) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 19200, 7, 1, 'E'));
  ClosePort(1);
  const auto r = machine.uart(1)->registers();
  EXPECT_EQ(r.ier, 0x00);
  EXPECT_EQ(r.mcr, 0x00);
  EXPECT_EQ(r.divisor, 6);
  EXPECT_EQ(r.lcr, 0x1A);
  EXPECT_FALSE(peer.uart_outputs().dtr);
  EXPECT_FALSE(peer.uart_outputs().rts);
  EXPECT_FALSE(machine.uart(1)->irq_line());
}

}  // namespace
