#include "platform/pc/io_bus.h"

namespace pc {

IoBus::IoBus() = default;

void IoBus::Map(std::uint16_t base, std::uint16_t count, IoDevice* device, DeviceKind kind) {
  if (device != nullptr) device->acting_reads_ = &acting_reads_;
  for (std::uint16_t i = 0; i < count; ++i) {
    map_[(base + i) & kDecodeMask] =
        Entry{device, base, device != nullptr ? kind : DeviceKind::Other};
  }
}

void IoBus::Unmap(std::uint16_t base, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) map_[(base + i) & kDecodeMask] = Entry{};
}

}  // namespace pc
