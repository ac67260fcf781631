// The I/O bus: 16-bit port addresses, decoded on their low 10 bits as an ISA card does, each
// either claimed by one device or open. Reading an open port gives FFh (the data lines float
// high); writing one goes nowhere.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `offset` is the port address minus the base the device was mapped at.
  virtual std::uint8_t Read(std::uint16_t offset) = 0;
  virtual void Write(std::uint16_t offset, std::uint8_t value) = 0;
};

class IoBus {
 public:
  static constexpr std::uint16_t kDecodeMask = 0x3FF;
  static constexpr std::uint8_t kOpenBus = 0xFF;

  IoBus();
  // Claims ports base .. base+count-1 for `device`.
  void Map(std::uint16_t base, std::uint16_t count, IoDevice* device);
  void Unmap(std::uint16_t base, std::uint16_t count);

  std::uint8_t Read(std::uint16_t port) {
    const Entry& e = map_[port & kDecodeMask];
    return e.device ? e.device->Read(static_cast<std::uint16_t>(port - e.base)) : kOpenBus;
  }
  void Write(std::uint16_t port, std::uint8_t value) {
    const Entry& e = map_[port & kDecodeMask];
    if (e.device) e.device->Write(static_cast<std::uint16_t>(port - e.base), value);
  }

 private:
  struct Entry {
    IoDevice* device = nullptr;
    std::uint16_t base = 0;
  };
  std::array<Entry, kDecodeMask + 1> map_{};
};

}  // namespace pc
