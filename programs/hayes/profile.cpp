#include "programs/hayes/profile.h"

#include <array>

#include "platform/runtime/services.h"

namespace hayes {

namespace {

constexpr std::array<std::uint8_t, 4> kMark{'M', 'R', 'H', 'P'};
constexpr std::uint8_t kVersion = 1;

constexpr std::uint8_t kEcho = 0x01;
constexpr std::uint8_t kVerbose = 0x02;
constexpr std::uint8_t kQuiet = 0x04;

constexpr unsigned kSoftwareFlowProfile = 2;

bool IsFlowMode(std::uint8_t n) {
  return n == static_cast<std::uint8_t>(FlowMode::None) ||
         (n >= static_cast<std::uint8_t>(FlowMode::RtsCts) &&
          n <= static_cast<std::uint8_t>(FlowMode::RtsCtsAndXonXoff));
}

std::uint16_t Fletcher16(std::span<const std::uint8_t> bytes) {
  unsigned a = 0;
  unsigned b = 0;
  for (std::uint8_t byte : bytes) {
    a = (a + byte) % 255;
    b = (b + a) % 255;
  }
  return static_cast<std::uint16_t>((b << 8) | a);
}

// Reads the bytes of a profile front to back; any read past the end marks it spoilt.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t Next() {
    if (at_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return bytes_[at_++];
  }
  bool done() const { return at_ == bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

Configuration FactoryProfile(unsigned n) {
  Configuration c;
  if (n == kSoftwareFlowProfile) c.flow = FlowMode::XonXoff;
  return c;
}

std::vector<std::uint8_t> EncodeProfile(const Configuration& config) {
  std::vector<std::uint8_t> out(kMark.begin(), kMark.end());
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(
      (config.echo ? kEcho : 0) | (config.verbose ? kVerbose : 0) | (config.quiet ? kQuiet : 0)));
  out.push_back(config.x_level);
  out.push_back(config.speaker_volume);
  out.push_back(config.speaker_mode);
  out.push_back(static_cast<std::uint8_t>(config.dcd));
  out.push_back(static_cast<std::uint8_t>(config.dtr));
  out.push_back(static_cast<std::uint8_t>(config.flow));
  out.push_back(config.dsr_mode);
  const std::span<const SRegisterInfo> table = SRegisterTable();
  out.push_back(static_cast<std::uint8_t>(table.size()));
  for (const SRegisterInfo& r : table) {
    out.push_back(r.number);
    out.push_back(config.s[r.number]);
  }
  const std::uint16_t sum = Fletcher16(out);
  out.push_back(static_cast<std::uint8_t>(sum >> 8));
  out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return out;
}

std::optional<Configuration> DecodeProfile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 2);
  const std::uint16_t sum =
      static_cast<std::uint16_t>((bytes[bytes.size() - 2] << 8) | bytes[bytes.size() - 1]);
  if (Fletcher16(body) != sum) return std::nullopt;

  Reader in(body);
  for (std::uint8_t m : kMark) {
    if (in.Next() != m) return std::nullopt;
  }
  if (in.Next() != kVersion) return std::nullopt;
  Configuration c;
  const std::uint8_t flags = in.Next();
  if ((flags & ~(kEcho | kVerbose | kQuiet)) != 0) return std::nullopt;
  c.echo = (flags & kEcho) != 0;
  c.verbose = (flags & kVerbose) != 0;
  c.quiet = (flags & kQuiet) != 0;
  c.x_level = in.Next();
  c.speaker_volume = in.Next();
  c.speaker_mode = in.Next();
  const std::uint8_t dcd = in.Next();
  const std::uint8_t dtr = in.Next();
  const std::uint8_t flow = in.Next();
  c.dsr_mode = in.Next();
  if (c.x_level > 4 || c.speaker_volume > 3 || c.speaker_mode > 3 || dcd > 1 || dtr > 3 ||
      !IsFlowMode(flow) || c.dsr_mode > 1) {
    return std::nullopt;
  }
  c.dcd = static_cast<DcdMode>(dcd);
  c.dtr = static_cast<DtrMode>(dtr);
  c.flow = static_cast<FlowMode>(flow);
  const std::uint8_t count = in.Next();
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t number = in.Next();
    const std::uint8_t value = in.Next();
    if (!c.s.Set(number, value)) return std::nullopt;
  }
  if (!in.ok() || !in.done()) return std::nullopt;
  c.s.Set(kRingCount, 0);
  return c;
}

Configuration LoadProfileOrFactory(std::uint8_t which) {
  std::vector<std::uint8_t> bytes;
  if (!rt::LoadProfile(bytes, which)) return {};
  const std::optional<Configuration> loaded = DecodeProfile(bytes);
  if (!loaded) rt::RejectProfile(which);
  return loaded.value_or(Configuration{});
}

bool SaveProfile(const Configuration& config, std::uint8_t which) {
  const std::vector<std::uint8_t> bytes = EncodeProfile(config);
  return rt::SaveProfile(bytes, which);
}

}  // namespace hayes
