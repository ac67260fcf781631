// The 8259 model: edge-triggered requests, the mask, fully nested priority, end of interrupt,
// and inputs shared by several sources.
#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using pc::Pic8259;

class PicTest : public ::testing::Test {
 protected:
  PicTest() { pic.Write(1, 0x00); }  // everything unmasked
  void Eoi() { pic.Write(0, Pic8259::kNonSpecificEoi); }
  Pic8259 pic;
};

TEST_F(PicTest, BootStateMasksTheSerialLines) {
  Pic8259 fresh;
  EXPECT_EQ(fresh.imr(), 0xB8);
  EXPECT_EQ(fresh.Read(1), 0xB8);
  EXPECT_EQ(fresh.vector_base(), 0x08);
}

TEST_F(PicTest, AnEdgeRequestsOnceWhileTheLineStaysHigh) {
  pic.SetSource(4, 0, true);
  ASSERT_TRUE(pic.Intr());
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  Eoi();
  EXPECT_FALSE(pic.Intr());  // the line is still high, but there was no new edge
  EXPECT_EQ(pic.irr(), 0x00);
  pic.SetSource(4, 0, false);
  pic.SetSource(4, 0, true);
  EXPECT_TRUE(pic.Intr());
}

TEST_F(PicTest, SharedInputIsTheOrOfItsSources) {
  pic.SetSource(4, 0, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  Eoi();
  pic.SetSource(4, 2, true);  // the second UART rises while the first still holds the line
  EXPECT_FALSE(pic.Intr());
  pic.SetSource(4, 0, false);
  EXPECT_FALSE(pic.Intr());
  EXPECT_TRUE(pic.input(4));
  pic.SetSource(4, 2, false);
  pic.SetSource(4, 2, true);
  EXPECT_TRUE(pic.Intr());
}

TEST_F(PicTest, MaskHoldsTheRequestUntilUnmasked) {
  pic.Write(1, 0x10);
  pic.SetSource(4, 0, true);
  EXPECT_FALSE(pic.Intr());
  EXPECT_EQ(pic.irr(), 0x10);
  pic.Write(1, 0x00);
  EXPECT_TRUE(pic.Intr());
}

TEST_F(PicTest, RequestWithdrawnWhenItsLineFallsBeforeAcknowledge) {
  pic.Write(1, 0x10);
  pic.SetSource(4, 0, true);
  pic.SetSource(4, 0, false);
  pic.Write(1, 0x00);
  EXPECT_FALSE(pic.Intr());
}

TEST_F(PicTest, FullyNestedPriority) {
  pic.SetSource(4, 0, true);
  pic.SetSource(3, 1, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B);  // IRQ 3 outranks IRQ 4
  EXPECT_FALSE(pic.Intr());            // IRQ 4 waits behind IRQ 3 in service
  Eoi();
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  // In service at 4: a lower level waits, a higher one nests.
  pic.SetSource(5, 2, true);
  EXPECT_FALSE(pic.Intr());
  pic.SetSource(3, 1, false);
  pic.SetSource(3, 1, true);
  EXPECT_TRUE(pic.Intr());
  EXPECT_EQ(pic.Acknowledge(), 0x0B);
  EXPECT_EQ(pic.isr(), 0x18);
  Eoi();  // non-specific: the highest level in service, IRQ 3
  EXPECT_EQ(pic.isr(), 0x10);
  EXPECT_FALSE(pic.Intr());
  Eoi();
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_EQ(pic.Acknowledge(), 0x0D);
}

// INTR after each acknowledge and each end of interrupt, for every set of raised lines and of
// masks on IRQ 2 to 5, against a model: up while an unmasked request is numbered below every
// level in service.
TEST(PicIntr, FollowsPriorityThroughAcknowledgesAndEnds) {
  for (unsigned raised = 0; raised < 16; ++raised) {
    for (unsigned masked = 0; masked < 16; ++masked) {
      SCOPED_TRACE(testing::Message() << "raised " << raised << ", masked " << masked);
      Pic8259 pic;
      pic.Write(1, static_cast<std::uint8_t>(masked << 2));
      for (int irq = 2; irq <= 5; ++irq) {
        if (raised & (1u << (irq - 2))) pic.SetSource(irq, 0, true);
      }
      const auto model = [&pic] {
        int highest_in_service = 8;  // none
        for (int irq = 0; irq < 8; ++irq) {
          if (pic.isr() & (1u << irq)) highest_in_service = std::min(highest_in_service, irq);
        }
        for (int irq = 0; irq < highest_in_service; ++irq) {
          if ((pic.irr() & ~pic.imr()) & (1u << irq)) return true;
        }
        return false;
      };
      for (int step = 0; step < 8; ++step) {
        EXPECT_EQ(pic.Intr(), model()) << "step " << step;
        if (pic.Intr()) {
          pic.Acknowledge();
        } else {
          pic.Write(0, Pic8259::kNonSpecificEoi);
        }
      }
      EXPECT_EQ(pic.isr(), 0x00);
      EXPECT_EQ(pic.irr(), (raised & masked) << 2);
    }
  }
}

TEST_F(PicTest, SpecificEoiAndRegisterReads) {
  pic.SetSource(4, 0, true);
  pic.SetSource(3, 1, true);
  EXPECT_EQ(pic.Read(0), 0x18);  // IRR after start-up
  pic.Acknowledge();
  pic.Write(0, Pic8259::kReadIsr);
  EXPECT_EQ(pic.Read(0), 0x08);
  pic.Write(0, Pic8259::kReadIrr);
  EXPECT_EQ(pic.Read(0), 0x10);
  pic.Write(0, Pic8259::kSpecificEoi + 3);
  EXPECT_EQ(pic.isr(), 0x00);
}

TEST_F(PicTest, InitialisationClearsStateAndSetsTheVectorBase) {
  pic.SetSource(4, 0, true);
  pic.Write(0, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pic.Write(1, 0x50);  // ICW2
  pic.Write(1, 0x04);  // ICW3
  pic.Write(1, 0x01);  // ICW4
  EXPECT_EQ(pic.vector_base(), 0x50);
  EXPECT_EQ(pic.irr(), 0x00);
  EXPECT_EQ(pic.imr(), 0x00);
}

}  // namespace
