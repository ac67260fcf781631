/*
 * Fills and clears the port table; each entry keeps the kind it was mapped as, so direct calls can
 * go off and on again.
 */
#include "platform/pc/io_bus.h"

namespace pc {

IoBus::IoBus() = default;

void IoBus::Map(std::uint16_t base, std::uint16_t count, IoDevice* device, DeviceKind kind) {
  if (device != nullptr) device->acting_reads_ = &acting_reads_;
  // Kind Other sends a null device to the bus's Read and Write, which treat it as an open port.
  const DeviceKind mapped = device != nullptr ? kind : DeviceKind::Other;
  for (std::uint16_t i = 0; i < count; ++i) {
    map_[(base + i) & kDecodeMask] =
        Entry{device, base, direct_calls_ ? mapped : DeviceKind::Other, mapped};
  }
}

void IoBus::set_direct_calls(bool on) {
  direct_calls_ = on;
  for (Entry& e : map_) e.kind = on ? e.mapped : DeviceKind::Other;
}

void IoBus::Unmap(std::uint16_t base, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) map_[(base + i) & kDecodeMask] = Entry{};
}

}  // namespace pc
