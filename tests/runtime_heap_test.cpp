// The heap: what the largest free block promises, merging of freed neighbours, and misuse
// caught and turned into a run-time error through the exit-hook chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"

namespace {

using rt::Heap;

// The granule is 8 bytes, and a size that is no multiple of it is rounded down: 1005 gives 125
// granules, which is 1000 bytes.
TEST(Heap, StartsAsOneFreeBlockOfWholeGranules) {
  Heap heap(1000);
  EXPECT_EQ(heap.size(), 1000u);
  EXPECT_EQ(heap.LargestFreeBlock(), 1000);
  Heap odd(1005);
  EXPECT_EQ(odd.LargestFreeBlock(), 1000);
  EXPECT_EQ(odd.free_region_count(), 1u);
}

// The sizes lie around the granule: 1, 7 and 8 fit in one, while 9 needs two. That is why the
// checks on the remaining space and on the bytes in use are inequalities.
TEST(Heap, AllocationUpToTheLargestFreeBlockSucceedsAndIsAccountedFor) {
  // After each allocation the next query must have shrunk by at least the bytes given, and
  // an allocation of exactly what the query promised must still succeed.
  const std::uint16_t sizes[] = {1, 7, 8, 9, 100, 2048, 4095};
  for (std::uint16_t size : sizes) {
    SCOPED_TRACE(size);
    Heap heap(8192);
    const std::int32_t before = heap.LargestFreeBlock();
    void* block = heap.Allocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_LE(heap.LargestFreeBlock(), before - size);
    EXPECT_EQ(heap.block_count(), 1u);
    EXPECT_GE(heap.bytes_in_use(), size);
    std::memset(block, 0xA5, size);  // the whole block is usable (the sanitizer checks)

    // The cast loses nothing, because less than 8192 bytes can be left here.
    const auto rest = static_cast<std::uint16_t>(heap.LargestFreeBlock());
    ASSERT_NE(heap.Allocate(rest), nullptr);
    EXPECT_EQ(heap.LargestFreeBlock(), 0);
    EXPECT_EQ(heap.Allocate(1), nullptr);
  }
}

TEST(Heap, OneByteMoreThanTheLargestFreeBlockFails) {
  Heap heap(1000);
  ASSERT_NE(heap.Allocate(300), nullptr);
  const std::int32_t largest = heap.LargestFreeBlock();
  // At most 700 bytes are left after the first block, so adding one stays within 16 bits. The
  // refused request must leave the block count and the largest free block as they were.
  EXPECT_EQ(heap.Allocate(static_cast<std::uint16_t>(largest + 1)), nullptr);
  EXPECT_EQ(heap.block_count(), 1u);
  EXPECT_EQ(heap.LargestFreeBlock(), largest);
}

TEST(Heap, BlockOfNoBytesSucceedsEvenWhenFull) {
  Heap heap(64);
  ASSERT_NE(heap.Allocate(64), nullptr);
  // A block of no bytes takes no space and is not counted, so a full heap can still give one. It
  // must be freed with size 0; any claim that it had bytes is refused.
  void* nothing = heap.Allocate(0);
  EXPECT_NE(nothing, nullptr);
  EXPECT_EQ(heap.block_count(), 1u);
  EXPECT_TRUE(heap.Free(nothing, 0));
  EXPECT_FALSE(heap.Free(nothing, 8));
}

TEST(Heap, BlocksDoNotOverlap) {
  Heap heap(4096);
  std::vector<std::pair<std::uint8_t*, std::uint16_t>> blocks;
  for (std::uint16_t size : std::initializer_list<std::uint16_t>{1, 13, 64, 100, 3, 500}) {
    auto* block = static_cast<std::uint8_t*>(heap.Allocate(size));
    ASSERT_NE(block, nullptr);
    // Each block is filled with its own number, 1 to 6. The check runs only after the last block
    // is written, so a later block spilling into an earlier one shows up.
    std::memset(block, static_cast<int>(blocks.size() + 1), size);
    blocks.emplace_back(block, size);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto [block, size] = blocks[i];
    EXPECT_TRUE(std::all_of(block, block + size, [i](std::uint8_t b) { return b == i + 1; })) << i;
  }
}

TEST(Heap, FreeingInAnyOrderMergesBackIntoOneBlock) {
  // The order has to start sorted, or next_permutation would not go through all 24 orders.
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
    Heap heap(1024);
    // The sizes mix one exact granule, 8, with sizes that need rounding, so merging is tested on
    // both.
    const std::uint16_t sizes[] = {100, 33, 8, 250};
    void* blocks[4];
    for (int i = 0; i < 4; ++i) blocks[i] = heap.Allocate(sizes[i]);
    for (int i : order) ASSERT_TRUE(heap.Free(blocks[i], sizes[i]));
    // One region of 1024 bytes means the blocks have joined each other and also the unused rest
    // behind them.
    EXPECT_EQ(heap.free_region_count(), 1u);
    EXPECT_EQ(heap.LargestFreeBlock(), 1024);
    EXPECT_EQ(heap.bytes_in_use(), 0u);
    EXPECT_EQ(heap.block_count(), 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Heap, HoleBetweenBlocksIsReusedFirst) {
  Heap heap(1024);
  ASSERT_NE(heap.Allocate(100), nullptr);
  void* hole = heap.Allocate(100);
  ASSERT_NE(heap.Allocate(100), nullptr);
  ASSERT_TRUE(heap.Free(hole, 100));
  EXPECT_EQ(heap.free_region_count(), 2u);
  // Two regions are free, the hole and the larger rest at the end. Getting the hole's address back
  // shows that the lower one is taken although the other has more room.
  EXPECT_EQ(heap.Allocate(50), hole);
}

TEST(Heap, TwoStoreyMergeAcrossAFreedMiddle) {
  // Freeing the middle block joins the hole below and the rest of the arena above into one.
  Heap heap(1024);
  void* a = heap.Allocate(100);
  void* b = heap.Allocate(200);
  ASSERT_TRUE(heap.Free(a, 100));
  EXPECT_EQ(heap.free_region_count(), 2u);
  ASSERT_TRUE(heap.Free(b, 200));
  EXPECT_EQ(heap.free_region_count(), 1u);
  // Only a region that covers the whole arena can give 1024 bytes, and it must begin where the
  // first block did.
  EXPECT_EQ(heap.Allocate(1024), a);
}

TEST(Heap, MisuseIsRefusedAndChangesNothing) {
  Heap heap(1024);
  auto* block = static_cast<std::uint8_t*>(heap.Allocate(100));
  ASSERT_NE(heap.Allocate(50), nullptr);
  int outside = 0;
  struct Case {
    const char* what;
    void* block;
    std::uint16_t size;
  };
  // A free needs the exact start and the exact size that was asked for. 99 and 100 both round up
  // to 13 granules, yet 99 is refused. The pointer 8 bytes inside comes with 92, so it ends where
  // the block ends and only its start is wrong.
  const Case cases[] = {
      {"wrong size, smaller", block, 96},
      {"wrong size, same granules", block, 99},
      {"wrong size, larger", block, 200},
      {"inside a block", block + 8, 92},
      {"never allocated, in the arena", block + 256, 8},
      {"outside the arena", &outside, 4},
      {"null", nullptr, 100},
  };
  const std::int32_t largest = heap.LargestFreeBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(heap.Free(c.block, c.size));
    EXPECT_EQ(heap.block_count(), 2u);
    EXPECT_EQ(heap.LargestFreeBlock(), largest);
  }
  // After all the refusals the correct free still works, which shows that the block's record
  // survived them.
  EXPECT_TRUE(heap.Free(block, 100));
  EXPECT_FALSE(heap.Free(block, 100)) << "second free of the same block";
  EXPECT_EQ(heap.block_count(), 1u);
}

// Misuse through the services ends the program with code 1, the exit hooks still running.
class HeapServices : public ::testing::Test {
 protected:
  static void Hook() { ++hook_calls; }
  pc::Machine machine;
  rt::Runtime runtime{machine, rt::RuntimeConfig{.heap_size = 4096}};
  // An exit hook is a plain function with no object to reach, so its counter is static. It
  // therefore outlives a single case and is reset before each one.
  static inline int hook_calls = 0;
};

TEST_F(HeapServices, MisuseEndsTheProgramWithARunTimeError) {
  struct Case {
    const char* what;
    rt::ProgramStep main;
  };
  const Case cases[] = {
      {"more than the largest free block",
       [] { rt::Allocate(static_cast<std::uint16_t>(rt::LargestFreeBlock() + 1)); }},
      {"free with the wrong size", [] { rt::Free(rt::Allocate(10), 11); }},
      {"double free",
       [] {
         void* block = rt::Allocate(10);
         rt::Free(block, 10);
         rt::Free(block, 10);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hook_calls = 0;
    // The hook is installed anew for each case, because the runtime takes it out of the slot when
    // it runs the chain.
    rt::SetExitHook(&Hook);
    EXPECT_EQ(rt::RunProgram(runtime, {}, c.main), 1);
    EXPECT_EQ(hook_calls, 1);
    // rfind with position 0 is a test for the beginning of the text: it can match only at index 0.
    EXPECT_EQ(runtime.last_error().rfind("Run-time error: ", 0), 0u) << runtime.last_error();
    EXPECT_EQ(runtime.last_error().find('\n'), std::string::npos);
  }
}

TEST_F(HeapServices, ProperUseEndsNormally) {
  EXPECT_EQ(rt::RunProgram(runtime, {},
                           [] {
                             const auto all = static_cast<std::uint16_t>(rt::LargestFreeBlock());
                             void* block = rt::Allocate(all);
                             // The codes 9 and 10 differ from the expected 0 and from each other,
                             // so a failure tells which of the two checks in the program went
                             // wrong.
                             if (rt::LargestFreeBlock() != 0) rt::EndProgram(9);
                             rt::Free(block, all);
                             if (rt::LargestFreeBlock() != all) rt::EndProgram(10);
                           }),
            0);
  EXPECT_EQ(runtime.heap().block_count(), 0u);
}

}  // namespace
