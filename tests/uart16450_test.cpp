// The 16450 model against its datasheet: interrupt identification and what clears each source,
// the transmitter-empty rules, overrun, break, modem status changes, loopback, OUT2 gating,
// frame timing and an absent UART.
#include "platform/pc/uart16450.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "support/scripted_peer.h"

namespace {

using pc::Uart16450;
constexpr std::uint16_t kBase = 0x3F8;

class UartTest : public ::testing::Test {
 protected:
  UartTest() : peer(machine, 1) { machine.cpu().set_interrupts_enabled(false); }

  std::uint8_t In(std::uint16_t offset) { return machine.In(kBase + offset); }
  void Out(std::uint16_t offset, std::uint8_t v) { machine.Out(kBase + offset, v); }
  void RunFor(pc::Nanos d) { machine.WaitUntil(machine.clock().Now() + d); }

  // 57600 8N1, like the peer's default format.
  void Program(std::uint8_t lcr = 0x03, std::uint16_t divisor = 2) {
    Out(Uart16450::kLcr, Uart16450::kLcrDlab);
    Out(Uart16450::kIer, static_cast<std::uint8_t>(divisor >> 8));
    Out(Uart16450::kRbrThr, static_cast<std::uint8_t>(divisor & 0xFF));
    Out(Uart16450::kLcr, lcr);
  }
  Uart16450& uart() { return *machine.uart(1); }

  pc::Machine machine;
  support::ScriptedPeer peer;
};

TEST_F(UartTest, ResetState) {
  EXPECT_EQ(In(Uart16450::kIir), 0x01);
  EXPECT_EQ(In(Uart16450::kLsr), 0x60);
  EXPECT_EQ(In(Uart16450::kIer), 0x00);
  EXPECT_EQ(In(Uart16450::kMcr), 0x00);
}

TEST_F(UartTest, IdentificationPriorityAndWhatClearsEachSource) {
  Program();
  // Raise all four sources at once: an overrun (two bytes unread), data ready, transmitter empty,
  // and a CTS change.
  peer.Send("ab");
  RunFor(pc::Microseconds(400));
  peer.set_cts(true);
  Out(Uart16450::kIer, 0x0F);

  EXPECT_EQ(In(Uart16450::kIir), 0x06);  // line status first
  EXPECT_EQ(In(Uart16450::kIir), 0x06);  // an identification read does not clear it
  EXPECT_EQ(In(Uart16450::kLsr) & 0x02, 0x02);
  EXPECT_EQ(In(Uart16450::kIir), 0x04);  // then received data
  EXPECT_EQ(In(Uart16450::kRbrThr), 'b');
  EXPECT_EQ(In(Uart16450::kIir), 0x02);  // then transmitter empty, cleared by this very read
  EXPECT_EQ(In(Uart16450::kIir), 0x00);  // then modem status
  EXPECT_EQ(In(Uart16450::kMsr), 0x11);  // CTS and its change bit
  EXPECT_EQ(In(Uart16450::kIir), 0x01);
}

TEST_F(UartTest, TransmitterEmptyHiddenByHigherSourceStaysPending) {
  Program();
  peer.Send("x");
  RunFor(pc::Microseconds(200));
  Out(Uart16450::kIer, 0x03);
  EXPECT_EQ(In(Uart16450::kIir), 0x04);  // reports data; the pending THRE must survive this read
  In(Uart16450::kRbrThr);
  EXPECT_EQ(In(Uart16450::kIir), 0x02);
  EXPECT_EQ(In(Uart16450::kIir), 0x01);
}

TEST_F(UartTest, TransmitterEmptyClearedByWriteAndRaisedAgainWhenEnabled) {
  Program();
  Out(Uart16450::kIer, 0x02);
  EXPECT_EQ(In(Uart16450::kIir), 0x02);
  EXPECT_EQ(In(Uart16450::kIir), 0x01);
  // Enabling the source again with the holding register still empty raises it again.
  Out(Uart16450::kIer, 0x00);
  Out(Uart16450::kIer, 0x02);
  EXPECT_EQ(In(Uart16450::kIir), 0x02);
  // A write clears it until the byte has moved to the shift register.
  Out(Uart16450::kIer, 0x00);
  Out(Uart16450::kIer, 0x02);
  Out(Uart16450::kRbrThr, 'A');
  EXPECT_EQ(In(Uart16450::kIir), 0x01);
  EXPECT_EQ(In(Uart16450::kLsr) & 0x60, 0x00);
  RunFor(pc::Microseconds(20));                 // one bit time at 57600 is 17.4 µs
  EXPECT_EQ(In(Uart16450::kLsr) & 0x60, 0x20);  // holding register empty, shifter busy
  EXPECT_EQ(In(Uart16450::kIir), 0x02);
  RunFor(pc::Microseconds(180));
  EXPECT_EQ(In(Uart16450::kLsr) & 0x60, 0x60);
  EXPECT_EQ(peer.received_bytes(), "A");
}

TEST_F(UartTest, OverrunLosesTheOldByteAndReadingLineStatusClearsIt) {
  Program();
  peer.Send("12");
  RunFor(pc::Microseconds(400));
  EXPECT_EQ(In(Uart16450::kLsr) & 0x03, 0x03);
  EXPECT_EQ(In(Uart16450::kLsr) & 0x03, 0x01);  // OE gone after one read, DR stays
  EXPECT_EQ(In(Uart16450::kRbrThr), '2');
  EXPECT_EQ(In(Uart16450::kLsr) & 0x01, 0x00);
}

TEST_F(UartTest, BreakParityAndFramingErrors) {
  Program(0x1B);  // 8 data bits, even parity
  peer.set_format({57600, 8, pc::Parity::Even, 1});
  struct Case {
    const char* name;
    void (support::ScriptedPeer::*send)(std::uint8_t);
    std::uint8_t byte, expect_data, expect_errors;
  } cases[] = {
      {"good", &support::ScriptedPeer::Send, 0x41, 0x41, 0x00},
      {"parity", &support::ScriptedPeer::SendWithParityError, 0x41, 0x41, 0x04},
      {"framing", &support::ScriptedPeer::SendWithFramingError, 0x42, 0x42, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (peer.*c.send)(c.byte);
    RunFor(pc::Microseconds(400));
    EXPECT_EQ(In(Uart16450::kLsr) & 0x1F, 0x01 | c.expect_errors);
    EXPECT_EQ(In(Uart16450::kRbrThr), c.expect_data);
  }
  peer.SendBreak();
  RunFor(pc::Microseconds(800));
  EXPECT_EQ(In(Uart16450::kLsr) & 0x1F, 0x19);  // BI, FE, DR
  EXPECT_EQ(In(Uart16450::kRbrThr), 0x00);
}

TEST_F(UartTest, ReceiverWithOtherFormatSeesErrors) {
  Program(0x03);  // 8N1 at 57600
  peer.set_format({9600, 8, pc::Parity::None, 1});
  peer.Send('U');
  RunFor(pc::Milliseconds(2));
  EXPECT_EQ(In(Uart16450::kLsr) & 0x08, 0x08);  // wrong rate: the stop bit is missed
  In(Uart16450::kRbrThr);
  // 7 data bits received as 8: the eighth bit is the sender's stop bit, a 1.
  peer.set_format({57600, 7, pc::Parity::None, 1});
  peer.Send(0x41);
  RunFor(pc::Microseconds(400));
  EXPECT_EQ(In(Uart16450::kLsr) & 0x0E, 0x00);
  EXPECT_EQ(In(Uart16450::kRbrThr), 0xC1);
}

TEST_F(UartTest, ModemStatusChangeBits) {
  struct Step {
    pc::ModemInputs lines;
    std::uint8_t msr = 0;
  } steps[] = {
      {{true, false, false, false}, 0x11},       // CTS on: delta CTS
      {{true, true, false, true}, 0xB2 | 0x08},  // DSR and DCD on
      {{true, true, true, true}, 0xF0},          // RI on: no change bit (only its end counts)
      {{true, true, false, true}, 0xB4},         // RI off: trailing edge
      {{false, false, false, false}, 0x0B},
  };
  for (const Step& s : steps) {
    peer.set_lines(s.lines);
    EXPECT_EQ(In(Uart16450::kMsr), s.msr);
  }
  EXPECT_EQ(In(Uart16450::kMsr), 0x00);  // the read cleared the change bits
}

TEST_F(UartTest, LoopbackTiesOutputsToInputsAndKeepsTheLineQuiet) {
  Program();
  peer.set_lines({true, true, true, true});
  In(Uart16450::kMsr);
  Out(Uart16450::kMcr, 0x10 | 0x01);            // loop, DTR
  EXPECT_EQ(In(Uart16450::kMsr) & 0xF0, 0x20);  // only DSR, from DTR; the pins are cut off
  EXPECT_FALSE(peer.uart_outputs().dtr);
  Out(Uart16450::kRbrThr, 'L');
  peer.Send('P');
  RunFor(pc::Microseconds(400));
  EXPECT_EQ(In(Uart16450::kRbrThr), 'L');
  EXPECT_TRUE(peer.received().empty());
  // Loopback holds the OUT2 pin inactive: no interrupt reaches the IRQ line.
  Out(Uart16450::kIer, 0x0F);
  Out(Uart16450::kMcr, 0x10 | 0x08 | 0x02);
  EXPECT_NE(In(Uart16450::kIir), 0x01);
  EXPECT_FALSE(uart().irq_line());
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
  Program();
  Out(Uart16450::kIer, 0x02);
  EXPECT_EQ(uart().registers().iir, 0x02);
  EXPECT_FALSE(uart().irq_line());
  EXPECT_EQ(machine.pic().irr() & 0x10, 0x00);
  Out(Uart16450::kMcr, 0x08);
  EXPECT_TRUE(uart().irq_line());
  EXPECT_EQ(machine.pic().irr() & 0x10, 0x10);
  Out(Uart16450::kMcr, 0x00);
  EXPECT_FALSE(uart().irq_line());
}

TEST_F(UartTest, ModemOutputsReachTheFarEnd) {
  Out(Uart16450::kMcr, 0x03);
  EXPECT_TRUE(peer.uart_outputs().dtr);
  EXPECT_TRUE(peer.uart_outputs().rts);
  Out(Uart16450::kMcr, 0x01);
  EXPECT_FALSE(peer.uart_outputs().rts);
  Out(Uart16450::kLcr, 0x43);
  EXPECT_TRUE(peer.uart_outputs().line_break);
}

struct TimingCase {
  const char* name;
  std::uint16_t divisor;
  std::uint8_t lcr;
  pc::Nanos frame_ns;
};

class FrameTiming : public UartTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(FrameTiming, BackToBackFramesTakeTheirBitTimes) {
  const TimingCase& c = GetParam();
  Program(c.lcr, c.divisor);
  Out(Uart16450::kRbrThr, 0x55);
  RunFor(c.frame_ns / 4);  // the byte has moved to the shift register
  ASSERT_EQ(In(Uart16450::kLsr) & 0x60, 0x20);
  Out(Uart16450::kRbrThr, 0x2A);  // waits in the holding register, follows at once
  RunFor(3 * c.frame_ns);
  ASSERT_EQ(peer.received().size(), 2u);
  EXPECT_EQ(peer.received()[1].time - peer.received()[0].time, c.frame_ns);
  EXPECT_EQ(peer.received()[0].format, uart().format());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FrameTiming,
    ::testing::Values(TimingCase{"b57600_8N1", 2, 0x03, 173611},  // 10 bits at 57600
                      TimingCase{"b115200_8N1", 1, 0x03, 86806},
                      TimingCase{"b50_7E2", 2304, 0x1E, 220000000},  // 11 bits at 50
                      TimingCase{"b9600_5N1_5", 12, 0x04, 781250}),  // 7.5 bits at 9600
    [](const ::testing::TestParamInfo<TimingCase>& tp) { return std::string(tp.param.name); });

TEST(AbsentUart, EveryRegisterReadsFF) {
  pc::MachineConfig config;
  config.com[1].model = pc::UartModel::None;
  pc::Machine machine(config);
  for (std::uint16_t off = 0; off < 8; ++off) EXPECT_EQ(machine.In(0x2F8 + off), 0xFF) << off;
  EXPECT_EQ(machine.uart(2), nullptr);
}

TEST(Fifo16550, IdentificationShowsFifosEnabled) {
  pc::MachineConfig config;
  config.com[0].model = pc::UartModel::Uart16550Fifo;
  pc::Machine machine(config);
  EXPECT_EQ(machine.In(0x3FA), 0xC1);
  machine.Out(0x3FA, 0x00);  // FIFOs off: a 16450's identification
  EXPECT_EQ(machine.In(0x3FA), 0x01);
}

}  // namespace
