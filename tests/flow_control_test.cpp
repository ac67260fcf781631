// Flow control: the modem control lines changed one bit at a time, XOFF and XON sent once per
// throttle and release, a control byte never written over a byte in the transmitter, and the
// restart of held output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pc/hardware.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "support/driver_fixture.h"
#include "support/scripted_peer.h"

namespace {

using serial::OpenPort;
using serial::PortTable;
using support::DriverTest;

class FlowControlTest : public DriverTest {};

TEST_F(FlowControlTest, SetDtrAndSetRtsChangeOnlyTheirOwnBit) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_EQ(machine.uart(1)->registers().mcr, 0x0B);
  struct Step {
    void (*set)(std::uint16_t, bool);
    bool on;
    std::uint8_t mcr;
  };
  for (const Step s : {Step{serial::SetDTR, false, 0x0A}, Step{serial::SetDTR, false, 0x0A},
                       Step{serial::SetRTS, false, 0x08}, Step{serial::SetDTR, true, 0x09},
                       Step{serial::SetRTS, true, 0x0B}, Step{serial::SetRTS, false, 0x09}}) {
    StartTrace();
    s.set(1, s.on);
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].substr(0, 7), "in 3FC ");
    EXPECT_EQ(events[1].substr(0, 7), "out 3FC");
    EXPECT_EQ(machine.uart(1)->registers().mcr, s.mcr);
  }
}

// OUT1 (04h), wired to nothing on a PC card, is one more line a program may drive: its own bit
// alone, in one read and one write of the register, seen by the far end, and gone with the
// port's close.
TEST_F(FlowControlTest, SetOut1ChangesOnlyItsOwnBitAndTheFarEndSeesIt) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  const auto mcr = [&] { return machine.uart(1)->registers().mcr; };
  EXPECT_FALSE(peer.uart_outputs().out1);
  serial::SetOUT1(1, true);
  EXPECT_EQ(mcr(), 0x0F);
  EXPECT_TRUE(peer.uart_outputs().out1);
  serial::SetDTR(1, false);
  serial::SetRTS(1, false);
  EXPECT_EQ(mcr(), 0x0C);  // DTR and RTS leave it as it is
  EXPECT_TRUE(peer.uart_outputs().out1);
  StartTrace();
  serial::SetOUT1(1, false);
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "in 3FC 0C");
  EXPECT_EQ(events[1], "out 3FC 08");
  EXPECT_FALSE(peer.uart_outputs().out1);
  serial::SetOUT1(1, true);
  serial::ClosePort(1);
  EXPECT_EQ(mcr(), 0x00);
  EXPECT_FALSE(peer.uart_outputs().out1);
}

TEST_F(FlowControlTest, TheLinesOfAClosedPortCanBeSetToo) {
  ASSERT_TRUE(OpenPort(2, 57600, 8, 1, 'N'));
  serial::ClosePort(2);
  serial::SetDTR(2, true);
  EXPECT_EQ(machine.uart(2)->registers().mcr, 0x01);
  serial::SetRTS(2, true);
  EXPECT_EQ(machine.uart(2)->registers().mcr, 0x03);
}

// With an idle transmitter the XOFF goes out at once, and a SendChar right after it queues its
// byte instead of overwriting the XOFF in the transmit register.
TEST_F(FlowControlTest, AnXoffWrittenDirectlyIsNotOverwrittenByTheNextByte) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].XonXoffIn = true;
  PortTable[1].RxSize = 16;  // throttles at 13
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(100));
  peer.Send(std::string(12, 'a'));
  Run(pc::Milliseconds(3));
  ASSERT_TRUE(PortTable[1].TxIdle);
  StartTrace();
  peer.Send('a');
  Run(pc::Microseconds(180));
  EXPECT_FALSE(PortTable[1].RxFlowing);
  EXPECT_FALSE(PortTable[1].TxIdle);
  const auto on_uart = support::OnUart(Events(), 0x3F8);
  EXPECT_NE(std::find(on_uart.begin(), on_uart.end(), "out 3F8 13"), on_uart.end());
  ASSERT_TRUE(serial::SendChar(1, 'x'));
  EXPECT_EQ(PortTable[1].TxHead, 1);
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "\x13x");
}

// Throttling and releasing each act once: a peer that does not listen gets one XOFF however
// much more it sends, and reading on past the low-water mark sends one XON.
TEST_F(FlowControlTest, OneXoffPerThrottleAndOneXonPerRelease) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].XonXoffIn = true;
  PortTable[1].DtrFlow = true;
  PortTable[1].RxSize = 16;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  peer.Send(std::string(15, 'a'));
  Run(pc::Milliseconds(5));
  EXPECT_EQ(peer.received_bytes(), "\x13");
  EXPECT_FALSE(peer.uart_outputs().dtr);
  EXPECT_FALSE(peer.uart_outputs().rts);
  std::uint8_t ch = 0;
  while (serial::ReadChar(1, ch)) {
  }
  EXPECT_FALSE(serial::ReadChar(1, ch));
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "\x13\x11");
  EXPECT_TRUE(peer.uart_outputs().dtr);
  EXPECT_TRUE(peer.uart_outputs().rts);
}

// Throttling while a long send is going out: the XOFF cannot be written at once, waits in
// PendingCtl, and a release before it has left replaces it with XON, so only the XON goes.
TEST_F(FlowControlTest, AReleaseBeforeTheXoffLeavesReplacesItWithXon) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].XonXoffIn = true;
  PortTable[1].RtsFlow = false;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(serial::SendChar(1, 'A'));
  ASSERT_TRUE(serial::SendChar(1, 'B'));
  ASSERT_FALSE(PortTable[1].TxIdle);
  serial::PauseInput(1);
  EXPECT_EQ(PortTable[1].PendingCtl, serial::XOFF);
  std::uint8_t ch = 0;
  EXPECT_FALSE(serial::ReadChar(1, ch));  // empty ring: below the low-water mark
  EXPECT_EQ(PortTable[1].PendingCtl, serial::XON);
  EXPECT_TRUE(PortTable[1].RxFlowing);
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(),
            "A\x11"
            "B");
  EXPECT_EQ(PortTable[1].PendingCtl, 0);
}

TEST_F(FlowControlTest, WithTheDefaultsThrottlingDropsRtsAlone) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  serial::PauseInput(1);
  EXPECT_FALSE(peer.uart_outputs().rts);
  EXPECT_TRUE(peer.uart_outputs().dtr);
  EXPECT_EQ(machine.uart(1)->registers().mcr, 0x09);
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "");
}

TEST_F(FlowControlTest, StartTransmitWithNothingToSendOrABusyTransmitterOnlyEnablesOutput) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(100));
  // Empty ring, idle transmitter.
  PortTable[1].TxEnabled = false;
  StartTrace();
  serial::StartTransmit(1);
  EXPECT_TRUE(PortTable[1].TxEnabled);
  EXPECT_TRUE(support::OnUart(Events(), 0x3F8).empty());
  // Bytes in the ring, busy transmitter.
  ASSERT_TRUE(serial::SendChar(1, 'a'));
  ASSERT_TRUE(serial::SendChar(1, 'b'));
  PortTable[1].TxEnabled = false;
  StartTrace();
  serial::StartTransmit(1);
  EXPECT_TRUE(PortTable[1].TxEnabled);
  EXPECT_TRUE(support::OnUart(Events(), 0x3F8).empty());
  EXPECT_EQ(PortTable[1].TxTail, 0);
}

}  // namespace
