// A UART programmed by hand, without the driver, moving 10,000 bytes each way at 115200 baud on
// its own interrupt handler: the machine must deliver every interrupt a correct handler needs,
// in virtual time, with no overrun and the transmitter kept busy back to back.
#include <gtest/gtest.h>

#include "support/hand_driven_loop.h"

namespace {

TEST(HandDrivenUart, TenThousandBytesEachWayAt115200) {
  pc::Machine machine;
  support::ScriptedPeer peer(machine, 1);
  peer.set_format({115200, 8, pc::Parity::None, 1});
  support::HandDrivenLoop loop;
  loop.to_send = support::Pattern(10000, 7);
  const std::string incoming = support::Pattern(10000, 3);

  const pc::InterruptHandler old = loop.Install();
  EXPECT_EQ(old, &pc::SystemIrqHandler);
  peer.Send(incoming);
  const pc::Nanos frame = 86806;  // 10 bits x 1e9 / 115200 ns, to the nearest ns
  machine.WaitUntil(10001 * frame + pc::Milliseconds(1));
  loop.Uninstall(old);

  EXPECT_EQ(loop.line_errors, 0);  // no overrun
  EXPECT_EQ(loop.received, incoming);
  ASSERT_EQ(peer.received_bytes(), loop.to_send);
  // On time: after the first, every frame follows the one before it without a gap.
  for (std::size_t i = 1; i < peer.received().size(); ++i) {
    ASSERT_EQ(peer.received()[i].time - peer.received()[i - 1].time, frame) << i;
  }
  EXPECT_EQ(pc::GetVector(0x0C), &pc::SystemIrqHandler);
  EXPECT_EQ(machine.pic().isr(), 0x00);
}

}  // namespace
