// The heap: one arena of fixed size from which the program takes blocks and gives them back by
// address and size, as a real-mode runtime's heap works ("free-by-size": the runtime keeps no
// header in front of a block, the caller says how big the block was).
//
// The arena is carved in granules of eight bytes. Free space is a list of regions ordered by
// address; an allocation takes the first region large enough (first fit) from its low end, and
// a freed block is merged with the free regions right below and above it, so that freeing
// everything gives back one region the size of the arena. Every free region is a whole number
// of granules, so the largest free block is one too; an allocation rounds its size up to
// granules, which can therefore never make a request no larger than the largest free block
// fail, and the next query sees the whole granules it took.
//
// The heap also knows every block it handed out and its size, which the runtime on a real
// machine does not. That is what lets misuse be caught instead of silently corrupting the
// free list: freeing a block at an address that is not one, with a size other than the one it
// was allocated with, or a second time. Such a call changes nothing and reports false; the
// runtime then ends the program with a run-time error. Allocating more than the largest free
// block gives null, which the runtime treats the same way.
//
// A block of no bytes takes no space: it is a fixed address outside the arena, handed out even
// when the arena is full, and accepted back with size 0.
//
// Under AddressSanitizer the bytes of the arena that belong to no block are poisoned, so that a
// read or write through a freed block or past the end of one stops the test at the culprit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace rt {

class Heap {
 public:
  static constexpr std::size_t kGranule = 8;

  // The arena is `size` bytes, rounded down to whole granules.
  explicit Heap(std::size_t size);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A block of `size` bytes, or null when that is more than the largest free block.
  void* Allocate(std::uint16_t size);
  // Gives back a block allocated with exactly `size`; false (and nothing changes) otherwise.
  bool Free(void* block, std::uint16_t size);
  // Bytes in the largest free region; what the next allocation may ask for at most.
  std::int32_t LargestFreeBlock() const;

  // Accounting, for tests and reports.
  std::size_t size() const { return size_; }
  // Arena bytes taken by blocks, each rounded up to granules.
  std::size_t bytes_in_use() const { return bytes_in_use_; }
  // Blocks allocated and not yet freed (blocks of no bytes are not counted).
  std::size_t block_count() const { return blocks_.size(); }
  // Free regions; one when nothing is allocated, thanks to the merging.
  std::size_t free_region_count() const { return free_.size(); }

 private:
  static std::size_t Granules(std::size_t bytes) {
    return (bytes + kGranule - 1) / kGranule * kGranule;
  }

  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> arena_;
  std::map<std::size_t, std::size_t> free_;      // offset -> length
  std::map<std::size_t, std::uint16_t> blocks_;  // offset -> size asked for
  std::size_t bytes_in_use_ = 0;
  // The address of every block of no bytes; never read or written.
  std::uint8_t empty_block_ = 0;
};

}  // namespace rt
