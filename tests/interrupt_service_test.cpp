// The interrupt service: each source served and cleared, a visit that goes on until the UART
// has nothing pending, one end of interrupt per interrupt, the rotation of where the visits
// start, a full ring and a break, the high-water mark and each means of throttling, XON and
// XOFF with and without keeping them, output holds from the modem lines, a control byte going
// out ahead of the ring and past a hold, and the modem callback seeing the holds already set.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/pc/hardware.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "support/driver_fixture.h"
#include "support/scripted_peer.h"

namespace {

using serial::IrqSlotTable;
using serial::OpenPort;
using serial::PortTable;
using support::DriverTest;
using support::FirstPassOrder;
using support::Interrupts;
using support::Rig;

constexpr pc::FrameFormat k115200{115200.0, 8, pc::Parity::None, 1};

std::string ReadAll(std::uint16_t port) {
  std::string s;
  std::uint8_t ch = 0;
  while (serial::ReadChar(port, ch)) s.push_back(static_cast<char>(ch));
  return s;
}

class InterruptServiceTest : public DriverTest {
 protected:
  // Opens port 1 at 57600 8N1 with the callbacks logged, and lets the first interrupts pass.
  void OpenPort1() {
    LogCallbacks(1);
    ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    Run(pc::Microseconds(100));
  }
};

TEST_F(InterruptServiceTest, ReceivedBytesEnterTheRingInOrder) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  peer.Send("hello");
  Run(pc::Milliseconds(2));
  EXPECT_EQ(PortTable[1].RxHead, 5);
  EXPECT_EQ(ReadAll(1), "hello");
  EXPECT_EQ(log.calls.size(), 0u);
}

// A spoiled byte raises the line-status source ahead of the data: one interrupt serves both,
// reading the identification again after each, until it says nothing is pending.
TEST_F(InterruptServiceTest, ALineErrorAndItsByteAreServedInOneInterrupt) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_format(pc::FrameFormat{57600.0, 7, pc::Parity::Even, 1});
  LogCallbacks(1);
  ASSERT_TRUE(OpenPort(1, 57600, 7, 1, 'E'));
  Run(pc::Microseconds(100));
  StartTrace();
  peer.SendWithParityError('A');
  Run(pc::Milliseconds(1));

  const auto interrupts = Interrupts(Events());
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0],
            (std::vector<std::string>{"int 0C", "in 3FA 06", "in 3FD 65", "in 3FA 04", "in 3F8 41",
                                      "in 3FA 01", "out 020 20"}));
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x65);  // data ready, parity error, transmitter empty
  EXPECT_EQ(log.calls[0].interrupt_depth, 1);
  EXPECT_EQ(ReadAll(1), "A");
}

TEST_F(InterruptServiceTest, AFramingErrorIsReportedAndItsByteKept) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  peer.SendWithFramingError('B');
  Run(pc::Milliseconds(1));
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x69);
  EXPECT_EQ(PortTable[1].LineStatus, 0x69);
  EXPECT_EQ(ReadAll(1), "B");
}

TEST_F(InterruptServiceTest, ABreakIsReportedWithoutFramingErrorAndItsByteDropped) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  StartTrace();
  peer.SendBreak();
  Run(pc::Milliseconds(1));
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x71);  // break, data ready, transmitter empty: no 08h
  EXPECT_EQ(PortTable[1].LineStatus, 0x71);
  EXPECT_FALSE(serial::CharReady(1));
  const auto interrupts = Interrupts(Events());
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0], (std::vector<std::string>{"int 0C", "in 3FA 06", "in 3FD 79",
                                                     "in 3F8 00", "in 3FA 01", "out 020 20"}));
  peer.Send("x");
  Run(pc::Milliseconds(1));
  EXPECT_EQ(ReadAll(1), "x");
}

TEST_F(InterruptServiceTest, AModemLineChangeIsRecordedAndReported) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  peer.set_dsr(true);
  Run(pc::Microseconds(50));
  EXPECT_EQ(PortTable[1].ModemStatus, 0x22);  // DSR, and its change
  ASSERT_EQ(log.Count('M', 1), 1);
  EXPECT_EQ(log.calls[0].modem_status, 0x22);
  EXPECT_EQ(log.calls[0].interrupt_depth, 1);
  peer.set_dcd(true);
  Run(pc::Microseconds(50));
  EXPECT_EQ(PortTable[1].ModemStatus, 0xA8);
  EXPECT_EQ(log.Count('M', 1), 2);
}

TEST_F(InterruptServiceTest, TheTransmitterIsFedFromTheRingAndGoesIdleWhenItEmpties) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  StartTrace();
  for (char ch : std::string("abcd"))
    ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(ch)));
  EXPECT_FALSE(PortTable[1].TxIdle);
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "abcd");
  EXPECT_TRUE(PortTable[1].TxIdle);
  EXPECT_EQ(PortTable[1].TxTail, 3);  // the first byte went straight to the UART
  // One transmitter-empty interrupt per byte written, and one that finds nothing to send.
  const auto interrupts = Interrupts(Events());
  EXPECT_EQ(interrupts.size(), 4u);
}

TEST_F(InterruptServiceTest, EveryInterruptEndsWithOneEndOfInterrupt) {
  support::ScriptedPeer peer(machine, 1);
  OpenPort1();
  StartTrace();
  peer.Send(std::string(200, 'q'));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(serial::SendChar(1, 'r'));
  Run(pc::Milliseconds(50));
  const auto events = Events();
  int ints = 0;
  int eois = 0;
  for (const std::string& e : events) {
    ints += e == "int 0C";
    eois += e == "out 020 20";
  }
  EXPECT_GT(ints, 200);
  EXPECT_EQ(ints, eois);
  for (const auto& interrupt : Interrupts(events)) EXPECT_EQ(interrupt.back(), "out 020 20");
  EXPECT_EQ(machine.pic().isr(), 0);
  EXPECT_EQ(ReadAll(1), std::string(200, 'q'));
  EXPECT_EQ(peer.received_bytes(), std::string(200, 'r'));
}

// Which member each interrupt visits first, for interrupts raised one at a time by port 1.
std::vector<std::vector<std::uint16_t>> VisitOrders(Rig& rig, support::ScriptedPeer& peer,
                                                    int count, std::size_t members) {
  rig.machine.trace().RecordToMemory();
  rig.machine.trace().Clear();
  for (int i = 0; i < count; ++i) {
    peer.Send("z");
    rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  }
  std::vector<std::vector<std::uint16_t>> orders;
  for (const auto& interrupt : Interrupts(support::Untimed(rig.machine.trace().lines()))) {
    orders.push_back(FirstPassOrder(interrupt, members));
  }
  return orders;
}

TEST(InterruptRotation, TwoMembersTakeTurnsAtBeingVisitedFirst) {
  Rig rig;
  support::ScriptedPeer peer(rig.machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  IrqSlotTable[1].Next = 1;
  using V = std::vector<std::uint16_t>;
  EXPECT_EQ(VisitOrders(rig, peer, 3, 2), (std::vector<V>{{3, 1}, {1, 3}, {3, 1}}));
  EXPECT_EQ(IrqSlotTable[1].Next, 2);
}

// A member served after another was found quiet sends the service round again, to that other
// member, before the end of interrupt; a member served first needs no second look at anyone.
TEST(InterruptRotation, AfterAServedMemberEveryOtherIsLookedAtOnceMore) {
  Rig rig;
  support::ScriptedPeer peer1(rig.machine, 1);
  support::ScriptedPeer peer3(rig.machine, 3);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  IrqSlotTable[1].Next = 2;  // the next interrupt visits port 1, then port 3
  rig.machine.trace().RecordToMemory();
  peer3.Send("3");
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  IrqSlotTable[1].Next = 2;
  peer1.Send("1");
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  const auto interrupts = Interrupts(support::Untimed(rig.machine.trace().lines()));
  ASSERT_EQ(interrupts.size(), 2u);
  EXPECT_EQ(interrupts[0],
            (std::vector<std::string>{"int 0C", "in 3FA 01", "in 3EA 04", "in 3E8 33", "in 3EA 01",
                                      "in 3FA 01", "out 020 20"}));
  EXPECT_EQ(interrupts[1], (std::vector<std::string>{"int 0C", "in 3FA 04", "in 3F8 31",
                                                     "in 3FA 01", "in 3EA 01", "out 020 20"}));
}

// Three ports wired to one IRQ, as a multiport card may put them: ports 1, 2 and 3 all on IRQ 4.
pc::MachineConfig ThreeOnIrq4() {
  pc::MachineConfig mc;
  mc.com[1].irq = 4;
  return mc;
}

void OpenThreeOnOneSlot() {
  serial::PortTable[2].Irq = 4;
  serial::PortTable[2].Vector = 0x0C;
  for (std::uint16_t port : std::initializer_list<std::uint16_t>{1, 2, 3}) {
    ASSERT_TRUE(OpenPort(port, 57600, 8, 1, 'N'));
  }
}

TEST(InterruptRotation, ThreeMembersRotateByOneAtEachInterrupt) {
  Rig rig(ThreeOnIrq4());
  support::ScriptedPeer peer(rig.machine, 1);
  OpenThreeOnOneSlot();
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  ASSERT_EQ(IrqSlotTable[1].Count, 3);
  IrqSlotTable[1].Next = 1;
  using V = std::vector<std::uint16_t>;
  EXPECT_EQ(VisitOrders(rig, peer, 4, 3),
            (std::vector<V>{{2, 3, 1}, {3, 1, 2}, {1, 2, 3}, {2, 3, 1}}));
}

TEST(InterruptRotation, ANextBeyondTheMembersLeftStartsAgainAtTheFirst) {
  Rig rig(ThreeOnIrq4());
  support::ScriptedPeer peer(rig.machine, 1);
  OpenThreeOnOneSlot();
  rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
  IrqSlotTable[1].Next = 3;
  serial::ClosePort(3);
  ASSERT_EQ(IrqSlotTable[1].Count, 2);
  using V = std::vector<std::uint16_t>;
  EXPECT_EQ(VisitOrders(rig, peer, 2, 2), (std::vector<V>{{1, 2}, {2, 1}}));
}

// A member whose identification reads as no 16450 can (FFh from an empty socket, C1h from a
// 16550 with its FIFOs on) is left alone, and the service still ends.
TEST(InterruptVisit, AnUnknownIdentificationEndsTheVisitWithoutTouchingThePort) {
  for (const pc::UartModel model : {pc::UartModel::None, pc::UartModel::Uart16550Fifo}) {
    SCOPED_TRACE(model == pc::UartModel::None ? "absent" : "16550");
    pc::MachineConfig mc;
    mc.com[2].model = model;
    Rig rig(mc);
    support::ScriptedPeer peer(rig.machine, 1);
    ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
    // Listed in the slot by hand: OpenPort refuses such a UART.
    IrqSlotTable[1].Count = 2;
    IrqSlotTable[1].Ports[2] = 3;
    rig.machine.trace().RecordToMemory();
    peer.Send("k");
    rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(1));
    const auto events = support::Untimed(rig.machine.trace().lines());
    const std::string expected = model == pc::UartModel::None ? "in 3EA FF" : "in 3EA C1";
    const auto on_port3 = support::OnUart(events, 0x3E8);
    EXPECT_FALSE(on_port3.empty());
    for (const std::string& e : on_port3) EXPECT_EQ(e, expected);
    EXPECT_EQ(ReadAll(1), "k");
    EXPECT_EQ(rig.machine.pic().isr(), 0);
  }
}

TEST_F(InterruptServiceTest, AFullRingLosesTheByteReportsItOnceAndReceptionGoesOn) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_format(k115200);
  PortTable[1].RtsFlow = false;  // nothing throttles: the ring fills up
  LogCallbacks(1);
  ASSERT_TRUE(OpenPort(1, 115200, 8, 1, 'N'));
  std::string sent;
  for (int i = 0; i < 2048; ++i) sent.push_back(static_cast<char>('a' + i % 23));
  peer.Send(sent);
  Run(pc::Milliseconds(200));

  EXPECT_EQ(PortTable[1].RxHead, 2047);
  EXPECT_EQ(PortTable[1].RxTail, 0);
  EXPECT_EQ(PortTable[1].LineStatus, serial::LineStatusRxOverflow);
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x02);
  EXPECT_EQ(log.calls[0].interrupt_depth, 1);
  EXPECT_EQ(ReadAll(1), sent.substr(0, 2047));

  peer.Send("after");
  Run(pc::Milliseconds(1));
  EXPECT_EQ(ReadAll(1), "after");
  EXPECT_EQ(log.Count('E', 1), 1);
}

// How the peer is throttled at the high-water mark and released at the low-water mark, for
// each means of throttling.
struct ThrottleCase {
  const char* name;
  bool xon_xoff_in, rts_flow, dtr_flow;
};

class ThrottleTest : public DriverTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleTest, ThrottledAt1537AndReleasedAt1023OfA2048Ring) {
  const ThrottleCase& c = GetParam();
  const bool throttles = c.xon_xoff_in || c.rts_flow || c.dtr_flow;
  support::ScriptedPeer peer(machine, 1);
  peer.set_format(k115200);
  PortTable[1].XonXoffIn = c.xon_xoff_in;
  PortTable[1].RtsFlow = c.rts_flow;
  PortTable[1].DtrFlow = c.dtr_flow;
  ASSERT_TRUE(OpenPort(1, 115200, 8, 1, 'N'));

  const auto expect_flowing = [&](bool flowing) {
    EXPECT_EQ(PortTable[1].RxFlowing, flowing);
    EXPECT_EQ(peer.uart_outputs().rts, !c.rts_flow || flowing);
    EXPECT_EQ(peer.uart_outputs().dtr, !c.dtr_flow || flowing);
  };

  peer.Send(std::string(1536, 'f'));
  Run(pc::Milliseconds(200));
  expect_flowing(true);
  EXPECT_EQ(peer.received_bytes(), "");

  peer.Send("g");
  Run(pc::Milliseconds(1));
  expect_flowing(!throttles);
  EXPECT_EQ(peer.received_bytes(), c.xon_xoff_in ? "\x13" : "");

  // The peer does not listen: more bytes change nothing more.
  peer.Send(std::string(100, 'h'));
  Run(pc::Milliseconds(20));
  expect_flowing(!throttles);
  EXPECT_EQ(peer.received_bytes(), c.xon_xoff_in ? "\x13" : "");

  std::uint8_t ch = 0;
  while (serial::RingLevel(PortTable[1].RxHead, PortTable[1].RxTail, PortTable[1].RxSize) > 1024) {
    ASSERT_TRUE(serial::ReadChar(1, ch));
  }
  Run(pc::Milliseconds(1));
  expect_flowing(!throttles);
  ASSERT_TRUE(serial::ReadChar(1, ch));  // leaves 1023
  Run(pc::Milliseconds(1));
  expect_flowing(true);
  EXPECT_EQ(peer.received_bytes(), c.xon_xoff_in ? "\x13\x11" : "");
  while (serial::ReadChar(1, ch)) {
  }
  EXPECT_EQ(peer.received_bytes(), c.xon_xoff_in ? "\x13\x11" : "");
}

INSTANTIATE_TEST_SUITE_P(Means, ThrottleTest,
                         ::testing::Values(ThrottleCase{"rts_by_default", false, true, false},
                                           ThrottleCase{"dtr", false, false, true},
                                           ThrottleCase{"xon_xoff", true, false, false},
                                           ThrottleCase{"all_three", true, true, true},
                                           ThrottleCase{"none", false, false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(InterruptServiceTest, ARingSmallerThanEightBytesNeverThrottles) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].RxSize = 7;
  PortTable[1].XonXoffIn = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.Send("0123456789");
  Run(pc::Milliseconds(5));
  EXPECT_TRUE(PortTable[1].RxFlowing);
  EXPECT_TRUE(peer.uart_outputs().rts);
  EXPECT_EQ(peer.received_bytes(), "");
  EXPECT_EQ(ReadAll(1), "012345");
}

// The peer's XON and XOFF: acted on when XonXoffOut is set, stored unless KeepXonXoff is clear.
struct XonXoffCase {
  const char* name;
  bool keep, obey;
};

class XonXoffTest : public DriverTest, public ::testing::WithParamInterface<XonXoffCase> {};

TEST_P(XonXoffTest, StoredAndObeyedAsTheOptionsSay) {
  const XonXoffCase& c = GetParam();
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].KeepXonXoff = c.keep;
  PortTable[1].XonXoffOut = c.obey;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));

  peer.Send(
      "a\x13"
      "b");
  Run(pc::Milliseconds(1));
  EXPECT_EQ(PortTable[1].XoffReceived, c.obey);
  EXPECT_EQ(PortTable[1].TxEnabled, !c.obey);
  ASSERT_TRUE(serial::SendChar(1, 'x'));
  ASSERT_TRUE(serial::SendChar(1, 'y'));
  Run(pc::Milliseconds(5));
  EXPECT_EQ(peer.received_bytes(), c.obey ? "" : "xy");

  peer.Send(
      "\x11"
      "c");
  Run(pc::Milliseconds(5));
  EXPECT_FALSE(PortTable[1].XoffReceived);
  EXPECT_TRUE(PortTable[1].TxEnabled);
  EXPECT_EQ(peer.received_bytes(), "xy");
  EXPECT_EQ(ReadAll(1), c.keep ? "a\x13"
                                 "b\x11"
                                 "c"
                               : "abc");
}

INSTANTIATE_TEST_SUITE_P(Options, XonXoffTest,
                         ::testing::Values(XonXoffCase{"keep_and_obey", true, true},
                                           XonXoffCase{"obey_only", false, true},
                                           XonXoffCase{"keep_only", true, false},
                                           XonXoffCase{"neither", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Holding output on a modem line: dropping the line stops the ring, raising it restarts it.
struct HoldLineCase {
  const char* name;
  bool serial::PortRecord::*flow;
  bool serial::PortRecord::*hold;
  void (support::ScriptedPeer::*set_line)(bool);
};

class HoldLineTest : public DriverTest, public ::testing::WithParamInterface<HoldLineCase> {};

TEST_P(HoldLineTest, DroppingTheLineHoldsOutputAndRaisingItRestarts) {
  const HoldLineCase& c = GetParam();
  support::ScriptedPeer peer(machine, 1);
  peer.set_lines(pc::ModemInputs{true, true, false, true});
  PortTable[1].*c.flow = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "a");

  (peer.*c.set_line)(false);
  Run(pc::Microseconds(50));
  EXPECT_TRUE(PortTable[1].*c.hold);
  EXPECT_FALSE(PortTable[1].TxEnabled);
  ASSERT_TRUE(serial::SendChar(1, 'b'));
  ASSERT_TRUE(serial::SendChar(1, 'c'));
  Run(pc::Milliseconds(5));
  EXPECT_EQ(peer.received_bytes(), "a");

  (peer.*c.set_line)(true);
  Run(pc::Milliseconds(5));
  EXPECT_FALSE(PortTable[1].*c.hold);
  EXPECT_TRUE(PortTable[1].TxEnabled);
  EXPECT_EQ(peer.received_bytes(), "abc");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HoldLineTest,
    ::testing::Values(HoldLineCase{"cts", &serial::PortRecord::CtsFlow,
                                   &serial::PortRecord::CtsHold, &support::ScriptedPeer::set_cts},
                      HoldLineCase{"dsr", &serial::PortRecord::DsrFlow,
                                   &serial::PortRecord::DsrHold, &support::ScriptedPeer::set_dsr},
                      HoldLineCase{"dcd", &serial::PortRecord::DcdFlow,
                                   &serial::PortRecord::DcdHold, &support::ScriptedPeer::set_dcd}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(InterruptServiceTest, ALineWithoutItsFlowOptionHoldsNothing) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_lines(pc::ModemInputs{true, true, false, true});
  PortTable[1].CtsFlow = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.set_dsr(false);
  peer.set_dcd(false);
  Run(pc::Microseconds(50));
  EXPECT_TRUE(PortTable[1].TxEnabled);
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "a");
}

TEST_F(InterruptServiceTest, AnXonDuringACtsHoldLeavesOutputHeldUntilCtsReturns) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_cts(true);
  PortTable[1].CtsFlow = true;
  PortTable[1].XonXoffOut = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.Send("\x13");
  Run(pc::Milliseconds(1));
  peer.set_cts(false);
  Run(pc::Microseconds(50));
  peer.Send("\x11");
  Run(pc::Milliseconds(1));
  EXPECT_FALSE(PortTable[1].XoffReceived);
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "");
  peer.set_cts(true);
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "a");
}

TEST_F(InterruptServiceTest, CtsReturningDoesNotReleaseOutputHeldByAnXoff) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_cts(true);
  PortTable[1].CtsFlow = true;
  PortTable[1].XonXoffOut = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.set_cts(false);
  Run(pc::Microseconds(50));
  peer.Send("\x13");
  Run(pc::Milliseconds(1));
  peer.set_cts(true);
  Run(pc::Microseconds(50));
  EXPECT_FALSE(PortTable[1].TxEnabled);
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "");
  peer.Send("\x11");
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "a");
}

// While the transmitter is busy with the ring, the XOFF that throttles the peer waits for the
// next transmitter-empty interrupt and goes out ahead of the bytes still in the ring; when the
// byte that passes the mark is itself the peer's XOFF, the XOFF still leaves though output is
// then held.
struct PendingCase {
  const char* name;
  std::uint8_t peer_last;  // the byte that brings the ring to 1537
};

class PendingCtlTest : public DriverTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingCtlTest, TheXoffGoesOutAheadOfTheRing) {
  const PendingCase& c = GetParam();
  const bool held = c.peer_last == serial::XOFF;
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].XonXoffIn = true;
  PortTable[1].XonXoffOut = true;
  PortTable[1].RtsFlow = false;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  std::string data;
  for (int i = 0; i < 2000; ++i) data.push_back(static_cast<char>('A' + i % 26));
  for (char ch : data) ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(ch)));
  peer.Send(std::string(1536, 'p'));
  peer.Send(c.peer_last);
  Run(pc::Milliseconds(400));

  EXPECT_FALSE(PortTable[1].RxFlowing);
  EXPECT_EQ(PortTable[1].PendingCtl, 0);
  const std::string got = peer.received_bytes();
  const std::size_t xoff = got.find('\x13');
  ASSERT_NE(xoff, std::string::npos);
  EXPECT_GT(xoff, 1000u);
  EXPECT_EQ(got.substr(0, xoff), data.substr(0, xoff));
  if (held) {
    EXPECT_EQ(got.size(), xoff + 1) << "nothing from the ring while held";
    peer.Send(serial::XON);
    Run(pc::Milliseconds(400));
  }
  const std::string all = peer.received_bytes();
  EXPECT_EQ(all.size(), data.size() + 1);
  EXPECT_EQ(all.substr(0, xoff) + all.substr(xoff + 1), data);
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingCtlTest,
                         ::testing::Values(PendingCase{"output_free", 'p'},
                                           PendingCase{"output_held_by_that_xoff", 0x13}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(InterruptServiceTest, TheModemCallbackSeesTheHoldsAlreadyBroughtUpToDate) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_cts(true);
  PortTable[1].CtsFlow = true;
  OpenPort1();
  peer.set_cts(false);
  Run(pc::Microseconds(50));
  peer.set_cts(true);
  Run(pc::Microseconds(50));
  ASSERT_EQ(log.Count('M', 1), 2);
  EXPECT_EQ(log.calls[0].modem_status, 0x01);
  EXPECT_TRUE(log.calls[0].cts_hold);
  EXPECT_FALSE(log.calls[0].tx_enabled);
  EXPECT_EQ(log.calls[1].modem_status, 0x11);
  EXPECT_FALSE(log.calls[1].cts_hold);
  EXPECT_TRUE(log.calls[1].tx_enabled);
}

TEST_F(InterruptServiceTest, WithNoCallbacksTheSameWorkIsDone) {
  support::ScriptedPeer peer(machine, 1);
  peer.set_format(k115200);
  PortTable[1].RtsFlow = false;
  PortTable[1].CtsFlow = true;
  ASSERT_TRUE(OpenPort(1, 115200, 8, 1, 'N'));
  peer.set_cts(true);
  peer.SendBreak();
  peer.Send(std::string(2100, 'n'));
  Run(pc::Milliseconds(250));
  EXPECT_EQ(PortTable[1].LineStatus, serial::LineStatusRxOverflow);
  EXPECT_EQ(PortTable[1].ModemStatus & 0x10, 0x10);
  EXPECT_TRUE(PortTable[1].TxEnabled);
  EXPECT_EQ(ReadAll(1), std::string(2047, 'n'));
}

// Two ports on one IRQ line, both receiving and sending at full speed, with every phase between
// their peers' frames. An edge-triggered controller sees a shared line only rise: a port that
// raises a new source while the other is being served must still be found before the end of
// interrupt, or the line stays high and neither port is ever served again.
TEST(SharedLine, BothPortsKeepBeingServedWhateverThePhaseOfTheirTraffic) {
  constexpr int kBytes = 300;
  for (int offset_us = 0; offset_us < 90; offset_us += 3) {
    SCOPED_TRACE("offset " + std::to_string(offset_us) + " us");
    Rig rig;
    support::ScriptedPeer peer1(rig.machine, 1);
    support::ScriptedPeer peer3(rig.machine, 3);
    peer1.set_format(k115200);
    peer3.set_format(k115200);
    ASSERT_TRUE(OpenPort(1, 115200, 8, 1, 'N'));
    ASSERT_TRUE(OpenPort(3, 115200, 8, 1, 'N'));
    const pc::Nanos start = rig.machine.clock().Now() + pc::Milliseconds(1);
    std::string one;
    std::string three;
    for (int i = 0; i < kBytes; ++i) {
      one.push_back(static_cast<char>(i));
      three.push_back(static_cast<char>(255 - i));
    }
    peer1.SendAt(start, one);
    peer3.SendAt(start + pc::Microseconds(offset_us), three);
    for (int i = 0; i < kBytes; ++i) {
      ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(i)));
      ASSERT_TRUE(serial::SendChar(3, static_cast<std::uint8_t>(i)));
    }
    std::string got1;
    std::string got3;
    const pc::Nanos deadline = start + pc::Milliseconds(100);
    while (rig.machine.clock().Now() < deadline) {
      rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Milliseconds(2));
      got1 += ReadAll(1);
      got3 += ReadAll(3);
    }
    EXPECT_EQ(got1, one);
    EXPECT_EQ(got3, three);
    EXPECT_EQ(peer1.received().size(), static_cast<std::size_t>(kBytes));
    EXPECT_EQ(peer3.received().size(), static_cast<std::size_t>(kBytes));
  }
}

}  // namespace
