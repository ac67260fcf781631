// Opening a port: the UART programmed in the right order with the right bytes, every refusal
// with its code and nothing left behind, the order in which settings are checked, slots joined
// and taken, a caller's rings respected, and the output holds taken from the modem lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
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
using serial::PortError;
using serial::PortTable;
using support::DriverTest;
using support::Rig;

// Writes a byte as the trace does, in upper case with a leading zero, so that 2 becomes "02". Two
// digits is a minimum and not a limit, so callers pass values of at most 0xFF.
std::string Hex2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X", v);
  return s;
}

class OpenPortTest : public DriverTest {};

// Follows one opening from both sides: first the exact sequence of port accesses, then the state
// left in the port record, the slot table, the interrupt controller and the UART. The events are
// compared without times, so only their order is fixed here.
TEST_F(OpenPortTest, Port1At57600EightNOneProgramsTheUartStepByStep) {
  StartTrace();
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_EQ(PortError, 0);

  // The divisor is 115200 / 57600 = 2, hence 00 in the high half and 02 in the low. Unmasking
  // clears bit 4 alone, B8 to A8, so the other lines keep their masks. The UART's own interrupts
  // come last, when the vector and the mask are ready for them.
  const std::vector<std::string> expected = {
      "out 3F9 00", "out 3FC 00",                              // quiet: no interrupts, lines low
      "in 3FA 01",                                             // a 16450 answers
      "out 3FB 80", "out 3F9 00", "out 3F8 02", "out 3FB 03",  // divisor high, low; 8N1
      "in 3FD 60",  "in 3FE 00",  "in 3F8 00",                 // snapshot, stale byte dropped
      "in 021 B8",  "out 021 A8",                              // IRQ 4 unmasked
      "out 3FC 0B", "out 3F9 0F",                              // DTR RTS OUT2; all four sources
  };
  const std::vector<std::string> events = Events();
  // Strictly greater, because the entry just after the expected prefix is read below as well.
  ASSERT_GT(events.size(), expected.size());
  const auto prefix_end = events.begin() + static_cast<std::ptrdiff_t>(expected.size());
  EXPECT_EQ(std::vector<std::string>(events.begin(), prefix_end), expected);
  // The transmitter-empty interrupt that enabling raises is served once the window closes.
  EXPECT_EQ(events[expected.size()], "int 0C");

  // Line status 0x60 is the snapshot read from 3FD during the opening: holding register and shift
  // register both empty. TxIdle is already true because the first transmitter-empty interrupt
  // found nothing to send. The two heap blocks are the receive and transmit rings, both owned by
  // the driver.
  const serial::PortRecord& p = PortTable[1];
  EXPECT_TRUE(p.IsOpen);
  EXPECT_EQ(p.Slot, 1);
  EXPECT_EQ(p.LineStatus, 0x60);
  EXPECT_EQ(p.ModemStatus, 0x00);
  EXPECT_TRUE(p.TxIdle);
  EXPECT_TRUE(p.TxEnabled);
  EXPECT_TRUE(p.RxFlowing);
  EXPECT_TRUE(p.RxOwned);
  EXPECT_TRUE(p.TxOwned);
  EXPECT_EQ(runtime.heap().block_count(), 2u);
  // Slots and their port lists count from 1. Vector 0x0C is IRQ 4 on the first controller, whose
  // lines start at vector 8. OldVector keeps the handler that was there before, for the close to
  // put back.
  EXPECT_EQ(IrqSlotTable[1].Count, 1);
  EXPECT_EQ(IrqSlotTable[1].Vector, 0x0C);
  EXPECT_EQ(IrqSlotTable[1].Ports[1], 1);
  EXPECT_EQ(IrqSlotTable[1].OldVector, &pc::SystemIrqHandler);
  EXPECT_EQ(machine.cpu().vector(0x0C), &serial::SlotHandler1);
  EXPECT_EQ(machine.pic().imr(), 0xA8);
  const auto r = machine.uart(1)->registers();
  EXPECT_EQ(r.divisor, 2);
  EXPECT_EQ(r.lcr, 0x03);
  EXPECT_EQ(r.mcr, 0x0B);
  EXPECT_EQ(r.ier, 0x0F);
  // Zero shows that the interrupt raised by enabling the UART went to the driver's handler and
  // that none slipped through to the system's while the vector was being changed.
  EXPECT_EQ(machine.system_irq_calls(), 0);
}

// Settings and the two values they must produce. The divisor is 115200 / baud with the fraction
// dropped. The frame byte holds data bits less 5 in bits 0 and 1, a second stop bit in bit 2,
// parity on in bit 3, even in bit 4 and fixed parity in bit 5. So 7E1 is 2 + 8 + 16 = 0x1A, and 8
// data bits with parity '1' are 3 + 8 + 32 = 0x2B.
struct FrameCase {
  const char* name;
  std::int32_t baud;
  std::uint16_t data_bits;
  std::uint16_t stop_bits;
  char parity;
  std::uint16_t divisor;
  std::uint8_t frame;
};

class FrameTest : public DriverTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, DivisorHighThenLowThenFrameByte) {
  const FrameCase& c = GetParam();
  StartTrace();
  ASSERT_TRUE(OpenPort(1, c.baud, c.data_bits, c.stop_bits, c.parity));
  const std::vector<std::string> events = Events();
  // Writing 80 to 3FB opens the divisor latch, and the three accesses right after it are the ones
  // under test. They must exist before they are indexed.
  const auto latch = std::find(events.begin(), events.end(), "out 3FB 80");
  ASSERT_LT(latch + 3, events.end());
  // While the latch is open, 3F9 and 3F8 take the divisor's halves instead of the interrupt
  // enables and data. For 300 baud, 384 is 0x180, so 01 and then 80 are written. The frame byte
  // has bit 7 clear, so writing it closes the latch again.
  EXPECT_EQ(latch[1], "out 3F9 " + Hex2(c.divisor >> 8u));
  EXPECT_EQ(latch[2], "out 3F8 " + Hex2(c.divisor & 0xFFu));
  EXPECT_EQ(latch[3], "out 3FB " + Hex2(c.frame));
  EXPECT_EQ(machine.uart(1)->registers().divisor, c.divisor);
  EXPECT_EQ(machine.uart(1)->registers().lcr, c.frame);
}

// The dropped fraction decides the last two rows: 115200 / 57601 is just under 2 and becomes 1,
// which runs the line at 115200, while 115200 / 1000 = 115.2 becomes 115. Each name turns into
// part of a test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, FrameTest,
                         ::testing::Values(FrameCase{"b115200_8N1", 115200, 8, 1, 'N', 1, 0x03},
                                           FrameCase{"b57600_8N1", 57600, 8, 1, 'N', 2, 0x03},
                                           FrameCase{"b19200_7E1", 19200, 7, 1, 'E', 6, 0x1A},
                                           FrameCase{"b2400_7O1", 2400, 7, 1, 'O', 48, 0x0A},
                                           FrameCase{"b300_8N2", 300, 8, 2, 'N', 384, 0x07},
                                           FrameCase{"b9600_8M1", 9600, 8, 1, '1', 12, 0x2B},
                                           FrameCase{"b1200_8S1", 1200, 8, 1, '0', 96, 0x3B},
                                           FrameCase{"b50_5N2", 50, 5, 2, 'N', 2304, 0x04},
                                           FrameCase{"b110_6E2", 110, 6, 2, 'E', 1047, 0x1D},
                                           FrameCase{"lower_n", 57600, 8, 1, 'n', 2, 0x03},
                                           FrameCase{"lower_e", 57600, 7, 1, 'e', 2, 0x1A},
                                           FrameCase{"lower_o", 57600, 7, 1, 'o', 2, 0x0A},
                                           // No exact divisor: the next faster rate that has one.
                                           FrameCase{"b57601_truncated", 57601, 8, 1, 'N', 1, 0x03},
                                           FrameCase{"b1000_truncated", 1000, 8, 1, 'N', 115,
                                                     0x03}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One refusal: how to provoke it, and the code it must give.
struct ErrorCase {
  // The defaults describe an opening that would succeed. A case changes what it needs to provoke
  // its own refusal, so no other fault can account for the code.
  const char* name = nullptr;
  std::uint16_t port = 1;
  std::int32_t baud = 57600;
  std::uint16_t data_bits = 8;
  std::uint16_t stop_bits = 1;
  char parity = 'N';
  std::uint16_t rx_size = 2048;
  std::uint16_t tx_size = 2048;
  std::size_t heap = 64 * 1024;
  pc::UartModel model = pc::UartModel::Uart16450;
  bool slots_taken = false;  // every slot in use on some other vector
  std::uint8_t code = 0;
};

ErrorCase Case(const char* name, std::uint8_t code) {
  ErrorCase c;
  c.name = name;
  c.code = code;
  return c;
}

// Numeric settings are tried just outside each end of their range: ports 1 to 4, rates 50 to
// 115200, 5 to 8 data bits, 1 or 2 stop bits, rings of 2 to 32767 bytes.
std::vector<ErrorCase> ErrorCases() {
  std::vector<ErrorCase> v;
  auto add = [&v](ErrorCase c) { v.push_back(c); };
  {
    auto c = Case("port0", 1);
    c.port = 0;
    add(c);
  }
  {
    auto c = Case("port5", 1);
    c.port = 5;
    add(c);
  }
  {
    auto c = Case("baud49", 2);
    c.baud = 49;
    add(c);
  }
  {
    auto c = Case("baud115201", 2);
    c.baud = 115201;
    add(c);
  }
  {
    auto c = Case("baud0", 2);
    c.baud = 0;
    add(c);
  }
  {
    // The magnitude is a valid rate, so this case fails if the sign is lost before the range is
    // checked.
    auto c = Case("baud_negative", 2);
    c.baud = -57600;
    add(c);
  }
  {
    auto c = Case("data4", 3);
    c.data_bits = 4;
    add(c);
  }
  {
    auto c = Case("data9", 3);
    c.data_bits = 9;
    add(c);
  }
  {
    auto c = Case("stop0", 4);
    c.stop_bits = 0;
    add(c);
  }
  {
    auto c = Case("stop3", 4);
    c.stop_bits = 3;
    add(c);
  }
  {
    auto c = Case("parityX", 5);
    c.parity = 'X';
    add(c);
  }
  {
    // Lower case is accepted for n, e and o, but mark parity is written '1', so no form of M is a
    // parity.
    auto c = Case("parity_m", 5);
    c.parity = 'm';
    add(c);
  }
  {
    auto c = Case("rx1", 6);
    c.rx_size = 1;
    add(c);
  }
  {
    auto c = Case("rx32768", 6);
    c.rx_size = 32768;
    add(c);
  }
  {
    auto c = Case("tx1", 6);
    c.tx_size = 1;
    add(c);
  }
  {
    auto c = Case("tx32768", 6);
    c.tx_size = 32768;
    add(c);
  }
  {
    // Two rings of 2048 bytes need 4096. With 3000 the first fits and the second does not, so the
    // refusal has to give the first one back.
    auto c = Case("heap_holds_one_ring", 7);
    c.heap = 3000;
    add(c);
  }
  {
    auto c = Case("heap_holds_none", 7);
    c.heap = 1000;
    add(c);
  }
  {
    auto c = Case("no_uart", 8);
    c.model = pc::UartModel::None;
    add(c);
  }
  {
    // A chip with FIFOs is refused with the same code as an absent one.
    auto c = Case("uart_with_fifos", 8);
    c.model = pc::UartModel::Uart16550Fifo;
    add(c);
  }
  {
    auto c = Case("no_free_slot", 9);
    c.slots_taken = true;
    add(c);
  }
  return v;
}

class OpenErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Each case builds its own rig, since the UART model and the heap size must be chosen before the
// machine and the runtime exist. After the refusal, the port record, heap, vector, mask and UART
// are compared with their state before the call.
TEST_P(OpenErrorTest, RefusedWithItsCodeLeavingNothingBehind) {
  const ErrorCase& c = GetParam();
  pc::MachineConfig mc;
  mc.com[0].model = c.model;
  rt::RuntimeConfig rc;
  rc.heap_size = c.heap;
  Rig rig(mc, rc);
  PortTable[1].RxSize = c.rx_size;
  PortTable[1].TxSize = c.tx_size;
  if (c.slots_taken) {
    // Four slots in use by vectors the port does not raise. With four ports this cannot arise
    // through OpenPort itself, so the table is set up by hand.
    for (std::uint16_t k = 1; k <= 4; ++k) {
      // These vectors are 0x71 to 0x74, so port 1 with vector 0x0C finds neither a slot to join
      // nor one with a count of zero to take.
      IrqSlotTable[k].Count = 1;
      IrqSlotTable[k].Vector = static_cast<std::uint8_t>(0x70 + k);
      IrqSlotTable[k].Ports[1] = 2;
    }
  }
  // Compared again after the refusal: the block count shows that no ring was kept, and the largest
  // free block that the freed space was joined up again.
  const std::int32_t largest_before = rig.runtime.heap().LargestFreeBlock();
  rig.machine.trace().RecordToMemory();

  EXPECT_FALSE(OpenPort(c.port, c.baud, c.data_bits, c.stop_bits, c.parity));
  EXPECT_EQ(PortError, c.code);

  EXPECT_FALSE(PortTable[1].IsOpen);
  EXPECT_EQ(rig.runtime.heap().block_count(), 0u);
  EXPECT_EQ(rig.runtime.heap().LargestFreeBlock(), largest_before);
  EXPECT_EQ(PortTable[1].RxBuf, nullptr);
  EXPECT_EQ(PortTable[1].TxBuf, nullptr);
  EXPECT_EQ(rig.machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  // Bit 4 is still set in 0xB8, so IRQ 4 was left masked or was masked again.
  EXPECT_EQ(rig.machine.pic().imr(), 0xB8);
  if (c.code == serial::PortErrorNumber) {
    EXPECT_TRUE(rig.machine.trace().lines().empty()) << "a bad port number touches nothing";
    return;
  }
  if (c.model != pc::UartModel::None) {
    const auto r = rig.machine.uart(1)->registers();
    EXPECT_EQ(r.ier, 0x00);
    EXPECT_EQ(r.mcr, 0x00);
    if (c.code == serial::PortErrorNoSlot) {
      // Found only after the UART has been programmed.
      EXPECT_EQ(r.divisor, 2);
      EXPECT_EQ(r.lcr, 0x03);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, OpenErrorTest, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Both ends of the range are inclusive, and each is tried on each ring. The pairs never ask for
// two rings of 32767 bytes, which would take 65534 bytes of heap between them.
TEST(OpenPortLimits, RingSizesAtTheirLimitsAreAccepted) {
  for (const auto& [rx, tx] :
       std::array<std::pair<std::uint16_t, std::uint16_t>, 3>{{{2, 2}, {32767, 2}, {2, 32767}}}) {
    SCOPED_TRACE(std::to_string(rx) + "/" + std::to_string(tx));
    Rig rig;
    PortTable[1].RxSize = rx;
    PortTable[1].TxSize = tx;
    EXPECT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    EXPECT_EQ(PortError, 0);
    serial::ClosePort(1);
    EXPECT_EQ(rig.runtime.heap().block_count(), 0u);
  }
}

// Every combination of faults reports the one that comes first in the order baud, data bits,
// stop bits, parity, ring size, heap, UART.
TEST(OpenPortValidation, TheFirstFaultInOrderIsTheOneReported) {
  // Bit n of the mask switches on the fault whose code is n + 2, from baud at bit 0 to the UART at
  // bit 6, giving 128 combinations. Faults in the UART or heap go into the configuration before
  // the rig is built; the others are set afterwards.
  constexpr int kFaults = 7;
  for (int mask = 0; mask < (1 << kFaults); ++mask) {
    SCOPED_TRACE("faults " + std::to_string(mask));
    pc::MachineConfig mc;
    if (mask & 64) mc.com[0].model = pc::UartModel::None;
    rt::RuntimeConfig rc;
    if (mask & 32) rc.heap_size = 1000;
    Rig rig(mc, rc);
    if (mask & 16) PortTable[1].RxSize = 1;
    const bool ok = OpenPort(1, (mask & 1) ? 49 : 57600, (mask & 2) ? 4 : 8, (mask & 4) ? 3 : 1,
                             (mask & 8) ? 'X' : 'N');
    // The lowest set bit wins. Mask 40 combines parity (8) with heap (32), so bit 3 is found first
    // and code 5 is expected. Mask 0 leaves 0, the one combination that must open and hold two
    // rings.
    int expected = 0;
    for (int bit = 0; bit < kFaults; ++bit) {
      if (mask & (1 << bit)) {
        expected = bit + 2;
        break;
      }
    }
    EXPECT_EQ(ok, expected == 0);
    EXPECT_EQ(PortError, expected);
    EXPECT_EQ(rig.runtime.heap().block_count(), ok ? 2u : 0u);
  }
}

// Opening a port that is already open closes it first, so a refusal does not bring the earlier
// opening back. As port 1 was the only one in its slot, the vector is restored and IRQ 4 is masked
// again.
TEST_F(OpenPortTest, ReopeningWithABadRateLeavesThePortClosedAndUnhooked) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_FALSE(OpenPort(1, 49, 8, 1, 'N'));
  EXPECT_EQ(PortError, serial::PortErrorBaud);
  EXPECT_FALSE(PortTable[1].IsOpen);
  EXPECT_EQ(runtime.heap().block_count(), 0u);
  EXPECT_EQ(IrqSlotTable[1].Count, 0);
  EXPECT_EQ(machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  EXPECT_EQ(machine.pic().imr(), 0xB8);
  EXPECT_EQ(machine.uart(1)->registers().ier, 0x00);
  EXPECT_EQ(machine.uart(1)->registers().mcr, 0x00);
}

// Input and output are treated differently by a reopening: bytes already received are lost with
// the old ring, while bytes accepted by SendChar still reach the peer.
TEST_F(OpenPortTest, ReopeningDrainsWhatWasQueuedAndDropsWhatWasUnread) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.Send("unread");
  // Six characters of ten bits take about 1 ms at 57600, so all of them have arrived well within
  // this wait.
  Run(pc::Milliseconds(5));
  ASSERT_TRUE(serial::CharReady(1));
  for (char ch : std::string("queued"))
    ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(ch)));

  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_TRUE(PortTable[1].IsOpen);
  EXPECT_FALSE(serial::CharReady(1));
  // Still two blocks and one port in the slot: the old rings were freed and the port was not
  // listed a second time.
  EXPECT_EQ(runtime.heap().block_count(), 2u);
  EXPECT_EQ(IrqSlotTable[1].Count, 1);
  EXPECT_EQ(machine.cpu().vector(0x0C), &serial::SlotHandler1);
  // Gives the last characters time to leave the UART. The peer must then have each queued byte
  // exactly once, whether it went out before or after the port reopened.
  Run(pc::Milliseconds(5));
  EXPECT_EQ(peer.received_bytes(), "queued");
}

TEST_F(OpenPortTest, Port3JoinsTheSlotOfPort1WithoutTouchingVectorOrMask) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  // The trace starts after port 1 is open, so the unmasking done for that port is not in it. The
  // spaces around 021 below make the search match the port field of an access.
  StartTrace();
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  for (const std::string& e : Events()) EXPECT_EQ(e.find(" 021 "), std::string::npos) << e;
  EXPECT_EQ(PortTable[3].Slot, 1);
  EXPECT_EQ(IrqSlotTable[1].Count, 2);
  EXPECT_EQ(IrqSlotTable[1].Ports[1], 1);
  EXPECT_EQ(IrqSlotTable[1].Ports[2], 3);
  // A second hooking would have saved SlotHandler1 as the old handler, and the last close would
  // then put the driver's own handler back instead of the system's.
  EXPECT_EQ(IrqSlotTable[1].OldVector, &pc::SystemIrqHandler);
  EXPECT_EQ(IrqSlotTable[2].Count, 0);
  EXPECT_EQ(machine.cpu().vector(0x0C), &serial::SlotHandler1);
  EXPECT_EQ(machine.pic().imr(), 0xA8);
}

// Slots are numbered by first use of a vector, whatever the port numbers: for every order of
// opening the four ports, the first vector opened takes slot 1 and its ports are listed in the
// order they joined.
TEST(OpenPortSlots, TakenInOrderOfFirstUseAndJoinedInOrder) {
  // next_permutation stops once it has passed the highest order, so all 24 orders are visited only
  // when the array starts sorted.
  std::array<std::uint16_t, 4> order = {1, 2, 3, 4};
  do {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                 std::to_string(order[3]));
    Rig rig;
    for (std::uint16_t port : order) ASSERT_TRUE(OpenPort(port, 115200, 8, 1, 'N'));
    const std::uint8_t first_vector = serial::DefaultVector[order[0]];
    for (std::uint16_t port : order) {
      // Ports 1 and 3 share one vector, 2 and 4 the other. For the order 2, 1, 4, 3 the vector of
      // port 2 takes slot 1, which lists 2 and 4, and slot 2 lists 1 and 3.
      const std::uint8_t expected_slot = serial::DefaultVector[port] == first_vector ? 1 : 2;
      EXPECT_EQ(PortTable[port].Slot, expected_slot) << "port " << port;
    }
    for (std::uint16_t k = 1; k <= 2; ++k) {
      std::vector<std::uint16_t> listed;
      for (std::uint16_t port : order) {
        // Collected in opening order, which is the order the slot must keep. This list counts from
        // 0 and Ports from 1, hence the shifted indices below.
        if (PortTable[port].Slot == k) listed.push_back(port);
      }
      const serial::IrqSlot& s = IrqSlotTable[k];
      ASSERT_EQ(s.Count, 2);
      EXPECT_EQ(s.Ports[1], listed[0]);
      EXPECT_EQ(s.Ports[2], listed[1]);
      EXPECT_EQ(s.Vector, serial::DefaultVector[listed[0]]);
      EXPECT_EQ(s.OldVector, &pc::SystemIrqHandler);
      EXPECT_EQ(rig.machine.cpu().vector(s.Vector), serial::SlotHandler(k));
    }
    EXPECT_EQ(IrqSlotTable[3].Count, 0);
    EXPECT_EQ(rig.machine.pic().imr(), 0xA0);  // IRQ 3 and 4 unmasked
  } while (std::next_permutation(order.begin(), order.end()));
}

// A buffer pointer set before the opening marks the ring as the caller's: the driver uses it,
// never frees it, and leaves the pointer in place for the next opening. The size must be set with
// it, since the driver cannot learn the array's length from the pointer.
TEST_F(OpenPortTest, ACallersRingIsUsedAsItIsAndKeptAfterClose) {
  std::array<std::uint8_t, 16> own{};
  own.fill(0xA5);
  PortTable[1].RxBuf = own.data();
  PortTable[1].RxSize = 16;
  support::ScriptedPeer peer(machine, 1);

  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_EQ(PortTable[1].RxBuf, own.data());
  EXPECT_FALSE(PortTable[1].RxOwned);
  EXPECT_TRUE(PortTable[1].TxOwned);
  // The one block is the transmit ring, for which no buffer was given.
  EXPECT_EQ(runtime.heap().block_count(), 1u);
  EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](std::uint8_t b) { return b == 0xA5; }))
      << "a caller's buffer is not cleared";

  peer.Send("hi");
  Run(pc::Milliseconds(2));
  // An opening starts the ring empty at its first byte, so the first two characters land at
  // indices 0 and 1.
  EXPECT_EQ(own[0], 'h');
  EXPECT_EQ(own[1], 'i');

  serial::ClosePort(1);
  EXPECT_EQ(PortTable[1].RxBuf, own.data());
  // The driver's own ring is freed and its pointer cleared. Left as it was, it would look like a
  // caller's buffer at the next opening.
  EXPECT_EQ(PortTable[1].TxBuf, nullptr);
  EXPECT_EQ(runtime.heap().block_count(), 0u);

  // And again: the caller's ring stays the caller's.
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_EQ(PortTable[1].RxBuf, own.data());
  EXPECT_FALSE(PortTable[1].RxOwned);
  serial::ClosePort(1);
  EXPECT_EQ(PortTable[1].RxBuf, own.data());
}

// With a heap of zero bytes any allocation would fail with code 7, so success proves that none was
// tried. The arrays are declared before the rig and therefore outlive it.
TEST(OpenPortRings, BothRingsFromTheCallerTakeNoHeapEvenWhenThereIsNone) {
  std::array<std::uint8_t, 64> rx{};
  std::array<std::uint8_t, 64> tx{};
  Rig rig({}, rt::RuntimeConfig{0, 0x07});
  PortTable[1].RxBuf = rx.data();
  PortTable[1].RxSize = 64;
  PortTable[1].TxBuf = tx.data();
  PortTable[1].TxSize = 64;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_FALSE(PortTable[1].RxOwned);
  EXPECT_FALSE(PortTable[1].TxOwned);
  serial::ClosePort(1);
  EXPECT_EQ(PortTable[1].RxBuf, rx.data());
  EXPECT_EQ(PortTable[1].TxBuf, tx.data());
}

struct HoldCase {
  bool cts_flow, dsr_flow, dcd_flow;
  bool cts, dsr, dcd;
};

// Bits 0 to 2 of the case number turn on flow control by CTS, DSR and DCD, and bits 3 to 5 set the
// levels of those lines. Case 1 watches CTS while it is low, so output is held; case 9 watches it
// while it is high, so output runs; case 0 has every line low but watches none, so output runs
// too.
TEST(OpenPortHolds, OutputHoldsComeFromTheModemLinesAtOpen) {
  for (int m = 0; m < 64; ++m) {
    const HoldCase c{(m & 1) != 0, (m & 2) != 0,  (m & 4) != 0,
                     (m & 8) != 0, (m & 16) != 0, (m & 32) != 0};
    SCOPED_TRACE("case " + std::to_string(m));
    Rig rig;
    support::ScriptedPeer peer(rig.machine, 1);
    // The lines are set before the opening because the holds are worked out from the modem status
    // read during it. The third input stays low, and no hold depends on it.
    peer.set_lines(pc::ModemInputs{c.cts, c.dsr, false, c.dcd});
    PortTable[1].CtsFlow = c.cts_flow;
    PortTable[1].DsrFlow = c.dsr_flow;
    PortTable[1].DcdFlow = c.dcd_flow;
    ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    const serial::PortRecord& p = PortTable[1];
    EXPECT_EQ(p.CtsHold, c.cts_flow && !c.cts);
    EXPECT_EQ(p.DsrHold, c.dsr_flow && !c.dsr);
    EXPECT_EQ(p.DcdHold, c.dcd_flow && !c.dcd);
    EXPECT_EQ(p.TxEnabled, !p.CtsHold && !p.DsrHold && !p.DcdHold);
  }
}

// SendChar succeeds while output is held because it only has to queue the byte. Once CTS rises the
// test makes no further driver call, so the change of the line alone must start the transmitter.
TEST_F(OpenPortTest, WithCtsLowAtOpenBytesWaitUntilCtsRises) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].CtsFlow = true;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_TRUE(PortTable[1].CtsHold);
  EXPECT_FALSE(PortTable[1].TxEnabled);
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  ASSERT_TRUE(serial::SendChar(1, 'b'));
  Run(pc::Milliseconds(10));
  EXPECT_EQ(peer.received_bytes(), "");
  peer.set_cts(true);
  Run(pc::Milliseconds(10));
  EXPECT_EQ(peer.received_bytes(), "ab");
}

TEST_F(OpenPortTest, AControlByteLeftPendingAtCloseIsNotSentToTheNextPeer) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  serial::ClosePort(1);
  // What a close leaves when it catches an XOFF before its transmitter-empty interrupt.
  PortTable[1].PendingCtl = serial::XOFF;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_EQ(PortTable[1].PendingCtl, 0);
  // One character takes about 0.17 ms at 57600, so a leftover XOFF would have reached the peer by
  // now.
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "");
  // The transmitter must also be marked idle, or the next SendChar would queue its byte and wait
  // for an interrupt that never comes. The two bytes sent below show that it does start.
  EXPECT_TRUE(PortTable[1].TxIdle);
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  ASSERT_TRUE(serial::SendChar(1, 'b'));
  Run(pc::Milliseconds(5));
  EXPECT_EQ(peer.received_bytes(), "ab");
}

}  // namespace
