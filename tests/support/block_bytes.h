// Bytes of every value in an order of their own for each block number, for a test that carries
// several blocks at once: a byte of one that strayed into another would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

inline std::string BlockBytes(std::size_t size, std::uint32_t block) {
  std::string bytes;
  bytes.reserve(size);
  std::uint32_t x = block;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace support
