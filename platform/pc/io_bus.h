// The I/O bus: 16-bit port addresses, decoded on their low 10 bits as an ISA card does, each
// either claimed by one device or open. Reading an open port gives FFh (the data lines float
// high); writing one goes nowhere.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class IoBus;

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `offset` is the port address minus the base the device was mapped at.
  virtual std::uint8_t Read(std::uint16_t offset) = 0;
  virtual void Write(std::uint16_t offset, std::uint8_t value) = 0;

 protected:
  // Called by a read that changes the device's state (takes a received byte, clears a status
  // or change bit): such a read acts on the device, as a write does, where any other read only
  // looks. The bus counts them for the machine.
  void ReadChangedState() {
    if (acting_reads_ != nullptr) ++*acting_reads_;
  }

 private:
  friend class IoBus;
  std::uint64_t* acting_reads_ = nullptr;  // the counter of the bus the device is mapped on
};

// What the machine knows a mapped device to be. Its own UARTs and interrupt controller, which
// every port access of the driver reaches, are called directly; any other device through
// IoDevice's virtual calls, and every device so while direct calls are off (see
// set_direct_calls).
enum class DeviceKind : std::uint8_t { Other, Uart, Pic };

class IoBus {
 public:
  struct Entry {
    IoDevice* device = nullptr;
    std::uint16_t base = 0;
    DeviceKind kind = DeviceKind::Other;    // how to call the device now
    DeviceKind mapped = DeviceKind::Other;  // what it was mapped as
  };

  static constexpr std::uint16_t kDecodeMask = 0x3FF;
  static constexpr std::uint8_t kOpenBus = 0xFF;

  IoBus();
  // Claims ports base .. base+count-1 for `device`.
  void Map(std::uint16_t base, std::uint16_t count, IoDevice* device,
           DeviceKind kind = DeviceKind::Other);
  void Unmap(std::uint16_t base, std::uint16_t count);
  // Off: every entry's kind reads Other, so that each access takes the virtual calls (the
  // machine's way past its trace test while the trace is off). On, as a bus starts: the kinds
  // as mapped.
  void set_direct_calls(bool on);

  // What answers at `port`.
  const Entry& entry(std::uint16_t port) const { return map_[port & kDecodeMask]; }

  std::uint8_t Read(std::uint16_t port) {
    const Entry& e = map_[port & kDecodeMask];
    return e.device ? e.device->Read(static_cast<std::uint16_t>(port - e.base)) : kOpenBus;
  }
  void Write(std::uint16_t port, std::uint8_t value) {
    const Entry& e = map_[port & kDecodeMask];
    if (e.device) e.device->Write(static_cast<std::uint16_t>(port - e.base), value);
  }

  // How many reads have changed a device's state (see IoDevice::ReadChangedState).
  std::uint64_t acting_reads() const { return acting_reads_; }

 private:
  std::array<Entry, kDecodeMask + 1> map_{};
  std::uint64_t acting_reads_ = 0;
  bool direct_calls_ = true;
};

}  // namespace pc
