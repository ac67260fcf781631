#include "platform/runtime/heap.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace rt {

namespace {

// Marks arena bytes that belong to no block, so that the sanitizer stops at any access to them.
void Poison(const std::uint8_t* bytes, std::size_t count) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(bytes, count);
#else
  static_cast<void>(bytes);
  static_cast<void>(count);
#endif
}

void Unpoison(const std::uint8_t* bytes, std::size_t count) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(bytes, count);
#else
  static_cast<void>(bytes);
  static_cast<void>(count);
#endif
}

}  // namespace

Heap::Heap(std::size_t size)
    : size_(size / kGranule * kGranule),
      arena_(std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size_, 1))) {
  if (size_ > 0) free_.emplace(0, size_);
  Poison(arena_.get(), size_);
}

Heap::~Heap() { Unpoison(arena_.get(), size_); }

void* Heap::Allocate(std::uint16_t size) {
  if (size == 0) return &empty_block_;
  const std::size_t length = Granules(size);
  const auto fit = std::find_if(free_.begin(), free_.end(),
                                [length](const auto& region) { return region.second >= length; });
  if (fit == free_.end()) return nullptr;
  const std::size_t offset = fit->first;
  const std::size_t rest = fit->second - length;
  free_.erase(fit);
  if (rest > 0) free_.emplace(offset + length, rest);
  blocks_.emplace(offset, size);
  bytes_in_use_ += length;
  std::uint8_t* block = arena_.get() + offset;
  Unpoison(block, size);
  return block;
}

bool Heap::Free(void* block, std::uint16_t size) {
  if (block == &empty_block_) return size == 0;
  // Addresses are compared as integers: a pointer from outside the arena is a fault to report,
  // and comparing unrelated pointers with < would not be defined.
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const auto base = reinterpret_cast<std::uintptr_t>(arena_.get());
  if (block == nullptr || address < base || address - base >= size_) return false;
  const std::size_t offset = address - base;
  const auto found = blocks_.find(offset);
  if (found == blocks_.end() || found->second != size) return false;
  blocks_.erase(found);
  const std::size_t length = Granules(size);
  bytes_in_use_ -= length;
  Poison(arena_.get() + offset, length);

  // Merge with the free region that ends where this block starts and with the one that starts
  // where it ends.
  std::size_t start = offset;
  std::size_t end = offset + length;
  auto above = free_.lower_bound(offset);
  if (above != free_.begin()) {
    auto below = std::prev(above);
    if (below->first + below->second == start) {
      start = below->first;
      free_.erase(below);
    }
  }
  if (above != free_.end() && above->first == end) {
    end += above->second;
    free_.erase(above);
  }
  free_.emplace(start, end - start);
  return true;
}

std::int32_t Heap::LargestFreeBlock() const {
  std::size_t largest = 0;
  for (const auto& region : free_) largest = std::max(largest, region.second);
  return static_cast<std::int32_t>(
      std::min<std::size_t>(largest, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace rt
