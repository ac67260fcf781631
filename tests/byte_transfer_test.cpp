// Byte transfer: a byte straight to an idle transmitter or into the ring, the wait for room and
// its time-out, reading with the low-water release (also from an empty ring), and calls on
// ports that have no rings.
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

using serial::OpenPort;
using serial::PortTable;
using support::DriverTest;

class ByteTransferTest : public DriverTest {
 protected:
  // Port 1 open at 57600 with its output held by CTS, which the peer keeps low.
  void OpenHeld(support::ScriptedPeer& peer) {
    peer.set_cts(false);
    PortTable[1].CtsFlow = true;
    LogCallbacks(1);
    ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    Run(pc::Microseconds(100));
    ASSERT_FALSE(PortTable[1].TxEnabled);
  }
  // Fills the transmit ring of a held port: 2047 bytes, each queued at once.
  void FillRing() {
    const pc::Nanos before = machine.clock().Now();
    for (int i = 0; i < 2047; ++i) ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(i)));
    EXPECT_LT(machine.clock().Now() - before, pc::Milliseconds(1)) << "no byte waited";
    ASSERT_TRUE(serial::RingFull(PortTable[1].TxHead, PortTable[1].TxTail, 2048));
  }
};

TEST_F(ByteTransferTest, AnIdleTransmitterTakesTheByteAtOnceAndTheNextIsQueued) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(100));
  ASSERT_TRUE(PortTable[1].TxIdle);

  StartTrace();
  ASSERT_TRUE(serial::SendChar(1, 'A'));
  EXPECT_EQ(Events(), (std::vector<std::string>{"out 3F8 41"}));
  EXPECT_EQ(PortTable[1].TxHead, 0);
  EXPECT_EQ(PortTable[1].TxTail, 0);
  EXPECT_FALSE(PortTable[1].TxIdle);

  StartTrace();
  ASSERT_TRUE(serial::SendChar(1, 'B'));
  EXPECT_TRUE(Events().empty()) << "the second byte must not be written over the first";
  EXPECT_EQ(PortTable[1].TxHead, 1);
  EXPECT_EQ(PortTable[1].TxBuf[0], 'B');
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "AB");
}

TEST_F(ByteTransferTest, HeldOutputQueuesEvenWhenTheTransmitterIsIdle) {
  support::ScriptedPeer peer(machine, 1);
  OpenHeld(peer);
  ASSERT_TRUE(PortTable[1].TxIdle);
  StartTrace();
  ASSERT_TRUE(serial::SendChar(1, 'A'));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(PortTable[1].TxHead, 1);
  EXPECT_TRUE(PortTable[1].TxIdle);
}

TEST_F(ByteTransferTest, ARingThatStaysFullTimesOutAfterAThousandWaits) {
  support::ScriptedPeer peer(machine, 1);
  OpenHeld(peer);
  FillRing();
  const std::uint16_t head = PortTable[1].TxHead;
  const pc::Nanos before = machine.clock().Now();
  EXPECT_FALSE(serial::SendChar(1, 0xEE));
  const pc::Nanos waited = machine.clock().Now() - before;
  EXPECT_GE(waited, pc::Milliseconds(1000));
  EXPECT_LT(waited, pc::Milliseconds(1001));
  EXPECT_EQ(PortTable[1].LineStatus, serial::LineStatusTimeout);
  ASSERT_EQ(log.Count('E', 1), 1);
  EXPECT_EQ(log.calls[0].line_status, 0x80);
  EXPECT_EQ(log.calls[0].interrupt_depth, 0) << "called on the main line";
  EXPECT_EQ(PortTable[1].TxHead, head) << "the byte was not queued";

  peer.set_cts(true);
  Run(pc::Milliseconds(400));
  ASSERT_EQ(peer.received().size(), 2047u);
  for (int i = 0; i < 2047; ++i)
    ASSERT_EQ(peer.received()[static_cast<std::size_t>(i)].data, i & 0xFF);
}

// The wait ends at the first look that finds room; room that comes only during the last of the
// thousand waits is too late.
TEST(ByteTransferWait, RoomDuringTheWaitEndsItButNotDuringTheLastWait) {
  struct Case {
    pc::Nanos release_after;
    bool sent;
  };
  for (const Case c : {Case{pc::Milliseconds(500), true}, Case{pc::Microseconds(998500), true},
                       Case{pc::Microseconds(999500), false}}) {
    SCOPED_TRACE(std::to_string(c.release_after / 1000) + " us");
    support::Rig rig;
    support::ScriptedPeer peer(rig.machine, 1);
    peer.set_cts(false);
    PortTable[1].CtsFlow = true;
    ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
    for (int i = 0; i < 2047; ++i) ASSERT_TRUE(serial::SendChar(1, 'q'));
    const pc::Nanos start = rig.machine.clock().Now();
    pc::Timer release(rig.machine.clock(), [&peer] { peer.set_cts(true); });
    release.ArmAt(start + c.release_after);
    EXPECT_EQ(serial::SendChar(1, 'z'), c.sent);
    const pc::Nanos waited = rig.machine.clock().Now() - start;
    if (c.sent) {
      EXPECT_LT(waited, c.release_after + pc::Milliseconds(2));
      EXPECT_NE(PortTable[1].LineStatus, serial::LineStatusTimeout);
    } else {
      EXPECT_GE(waited, pc::Milliseconds(1000));
      EXPECT_EQ(PortTable[1].LineStatus, serial::LineStatusTimeout);
    }
  }
}

TEST_F(ByteTransferTest, CharReadyOnlyLooks) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  EXPECT_FALSE(serial::CharReady(1));
  peer.Send("k");
  Run(pc::Milliseconds(1));
  StartTrace();
  EXPECT_TRUE(serial::CharReady(1));
  EXPECT_TRUE(serial::CharReady(1));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(PortTable[1].RxTail, 0);
}

TEST_F(ByteTransferTest, ReadingAnEmptyRingLeavesTheByteAsItWas) {
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  std::uint8_t ch = 0x5A;
  EXPECT_FALSE(serial::ReadChar(1, ch));
  EXPECT_EQ(ch, 0x5A);
}

TEST_F(ByteTransferTest, ReadingWrapsTheTailAtTheRingsEnd) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].RxSize = 5;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  std::string got;
  std::vector<std::uint16_t> tails;
  for (char ch : std::string("abcdefgh")) {
    peer.Send(static_cast<std::uint8_t>(ch));
    Run(pc::Milliseconds(1));
    std::uint8_t b = 0;
    ASSERT_TRUE(serial::ReadChar(1, b));
    got.push_back(static_cast<char>(b));
    tails.push_back(PortTable[1].RxTail);
  }
  EXPECT_EQ(got, "abcdefgh");
  EXPECT_EQ(tails, (std::vector<std::uint16_t>{1, 2, 3, 4, 0, 1, 2, 3}));
}

// The marks for rings of several sizes: throttled when the level passes size - size/4, released
// when it falls below size/2; a ring under 8 bytes never throttles.
struct MarkCase {
  std::uint16_t size;
  int throttle_at;  // the level at which input is throttled; 0: never
  int release_at;   // the level left by the read that releases it
};

TEST(ByteTransferMarks, ThrottleAndReleaseLevelsFollowTheRingSize) {
  for (const MarkCase c : {MarkCase{2048, 1537, 1023}, MarkCase{2047, 1537, 1022},
                           MarkCase{100, 76, 49}, MarkCase{8, 7, 3}, MarkCase{7, 0, 0}}) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    support::Rig rig;
    support::ScriptedPeer peer(rig.machine, 1);
    peer.set_format(pc::FrameFormat{115200.0, 8, pc::Parity::None, 1});
    PortTable[1].RxSize = c.size;
    ASSERT_TRUE(OpenPort(1, 115200, 8, 1, 'N'));
    const serial::PortRecord& p = PortTable[1];
    int throttled_at = 0;
    for (int level = 1; level < c.size; ++level) {
      peer.Send('x');
      rig.machine.WaitUntil(rig.machine.clock().Now() + pc::Microseconds(100));
      ASSERT_EQ(serial::RingLevel(p.RxHead, p.RxTail, p.RxSize), level);
      if (!p.RxFlowing) {
        throttled_at = level;
        break;
      }
    }
    EXPECT_EQ(throttled_at, c.throttle_at);
    EXPECT_EQ(peer.uart_outputs().rts, c.throttle_at == 0);
    if (c.throttle_at == 0) continue;
    int released_at = -1;
    std::uint8_t ch = 0;
    while (serial::ReadChar(1, ch)) {
      if (p.RxFlowing) {
        released_at = serial::RingLevel(p.RxHead, p.RxTail, p.RxSize);
        break;
      }
    }
    EXPECT_EQ(released_at, c.release_at);
    EXPECT_TRUE(peer.uart_outputs().rts);
  }
}

// A throttled port whose ring is already empty (the application took every byte it could see
// before the release): the next ReadChar finds nothing and still releases the peer, CharReady
// does not.
TEST_F(ByteTransferTest, ReadingAnEmptyRingReleasesAThrottledPeerButTestingDoesNot) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  serial::SetRTS(1, false);
  PortTable[1].RxFlowing = false;
  ASSERT_FALSE(peer.uart_outputs().rts);

  EXPECT_FALSE(serial::CharReady(1));
  EXPECT_FALSE(PortTable[1].RxFlowing);
  EXPECT_FALSE(peer.uart_outputs().rts);

  std::uint8_t ch = 0;
  EXPECT_FALSE(serial::ReadChar(1, ch));
  EXPECT_TRUE(PortTable[1].RxFlowing);
  EXPECT_TRUE(peer.uart_outputs().rts);
  EXPECT_TRUE(peer.uart_outputs().dtr);
}

TEST_F(ByteTransferTest, WithNoMeansOfThrottlingReadingNeverReleases) {
  support::ScriptedPeer peer(machine, 1);
  PortTable[1].RtsFlow = false;
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  serial::SetRTS(1, false);
  PortTable[1].RxFlowing = false;
  std::uint8_t ch = 0;
  EXPECT_FALSE(serial::ReadChar(1, ch));
  EXPECT_FALSE(PortTable[1].RxFlowing);
  EXPECT_FALSE(peer.uart_outputs().rts);
}

// Calls on a number that names no port, or on a port that is not open, touch nothing and give
// false where they have a result.
TEST_F(ByteTransferTest, CallsWithoutAPortTouchNothing) {
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  const serial::PortRecord before = PortTable[1];
  StartTrace();
  for (std::uint16_t port : std::initializer_list<std::uint16_t>{0, 5, 0xFFFF, 1}) {
    SCOPED_TRACE("port " + std::to_string(port));
    std::uint8_t ch = 0x33;
    EXPECT_FALSE(serial::SendChar(port, 'x'));
    EXPECT_FALSE(serial::CharReady(port));
    EXPECT_FALSE(serial::ReadChar(port, ch));
    EXPECT_EQ(ch, 0x33);
    serial::ClosePort(port);
    if (port != 1) {
      serial::SetDTR(port, false);
      serial::SetRTS(port, false);
    }
  }
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(PortTable[1].LineStatus, before.LineStatus);
  EXPECT_EQ(PortTable[1].TxHead, before.TxHead);
  EXPECT_EQ(log.calls.size(), 0u);
  EXPECT_TRUE(PortTable[3].IsOpen);
}

// Dropping what waits to be sent: the byte the UART holds already still leaves, nothing of the
// ring does, and the port sends on as usual.
TEST_F(ByteTransferTest, DiscardedOutputNeverLeavesAndWhatFollowsDoes) {
  support::ScriptedPeer peer(machine, 1);
  ASSERT_TRUE(OpenPort(1, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(100));
  for (char c : std::string("ABCDEFGH"))
    ASSERT_TRUE(serial::SendChar(1, static_cast<std::uint8_t>(c)));
  serial::DiscardOutput(1);
  EXPECT_TRUE(serial::RingEmpty(PortTable[1].TxHead, PortTable[1].TxTail));
  Run(pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "A");
  ASSERT_TRUE(serial::SendChar(1, 'Z'));
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "AZ");
}

// Held output dropped whole: once CTS lets go, nothing of it comes.
TEST_F(ByteTransferTest, DiscardedHeldOutputIsGoneWhenTheHoldEnds) {
  support::ScriptedPeer peer(machine, 1);
  OpenHeld(peer);
  FillRing();
  serial::DiscardOutput(1);
  peer.set_cts(true);
  Run(pc::Milliseconds(50));
  EXPECT_EQ(peer.received_bytes(), "");
  ASSERT_TRUE(serial::SendChar(1, 'Z'));
  Run(pc::Milliseconds(1));
  EXPECT_EQ(peer.received_bytes(), "Z");
}

TEST_F(ByteTransferTest, DiscardingOutputWithoutAPortTouchesNothing) {
  ASSERT_TRUE(OpenPort(3, 57600, 8, 1, 'N'));
  const serial::PortRecord before = PortTable[1];
  StartTrace();
  for (std::uint16_t port : std::initializer_list<std::uint16_t>{0, 5, 0xFFFF, 1}) {
    serial::DiscardOutput(port);
  }
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(PortTable[1].TxHead, before.TxHead);
  EXPECT_EQ(PortTable[1].TxTail, before.TxTail);
}

}  // namespace
