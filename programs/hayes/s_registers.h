// The S-registers: the modem's numbered settings and counters, each a byte with a Hayes default
// and a range, read with Sn? and set with Sn=v.
//
// The modem acts on a few of them (the ring counts, the characters of the command line, the
// times of a call and of the escape) and keeps the others, which diallers set in their init
// strings, so that a read gives back what was written. S6, the wait for dial tone, is one that
// is kept: the modem dials the moment it is off-hook, since the exchange takes digits at once. A
// register that is not in the table does not exist: reading or writing it is an error, as is a
// value outside its range. Times are in the units the registers have always had: seconds,
// tenths, fiftieths of a second, tens of seconds; the helpers below turn them into
// milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hayes {

// The registers the modem acts on, by number.
inline constexpr std::uint8_t kRingsToAnswer = 0;      // S0: answer on this ring, 0 never
inline constexpr std::uint8_t kRingCount = 1;          // S1: rings of the call now ringing
inline constexpr std::uint8_t kEscapeChar = 2;         // S2: the escape character, above 127 none
inline constexpr std::uint8_t kLineEndChar = 3;        // S3: ends a command line (CR)
inline constexpr std::uint8_t kLineFeedChar = 4;       // S4: follows it in results (LF)
inline constexpr std::uint8_t kBackspaceChar = 5;      // S5: edits the command line (BS)
inline constexpr std::uint8_t kCarrierWait = 7;        // S7: seconds to wait for carrier
inline constexpr std::uint8_t kCommaPause = 8;         // S8: seconds a comma pauses dialling
inline constexpr std::uint8_t kCarrierLossDelay = 10;  // S10: tenths of a second without carrier
inline constexpr std::uint8_t kGuardTime = 12;         // S12: fiftieths of a second of silence
inline constexpr std::uint8_t kInactivityTime = 30;    // S30: tens of seconds idle, 0 never

struct SRegisterInfo {
  std::uint8_t number;
  std::uint8_t factory;
  std::uint8_t min;
  std::uint8_t max;
};

// Every register there is, in order of number.
std::span<const SRegisterInfo> SRegisterTable();
// The table's entry for register `number`, or null if there is no such register.
const SRegisterInfo* FindSRegister(unsigned number);

class SRegisters {
 public:
  // The factory values.
  SRegisters();

  // The value of a register in the table (another number reads 0).
  std::uint8_t operator[](std::uint8_t number) const { return values_[number]; }
  // Sets register `number` to `value`; false, changing nothing, when there is no such register
  // or the value is out of its range.
  bool Set(unsigned number, unsigned value);
  // Back to the factory values.
  void Reset();

  bool operator==(const SRegisters&) const = default;

 private:
  std::array<std::uint8_t, 256> values_{};
};

// The registers' times in milliseconds.
inline std::uint32_t GuardMs(const SRegisters& s) { return s[kGuardTime] * 20u; }
inline std::uint32_t CarrierWaitMs(const SRegisters& s) { return s[kCarrierWait] * 1000u; }
inline std::uint32_t CommaPauseMs(const SRegisters& s) { return s[kCommaPause] * 1000u; }
inline std::uint32_t CarrierLossMs(const SRegisters& s) { return s[kCarrierLossDelay] * 100u; }
inline std::uint32_t InactivityMs(const SRegisters& s) { return s[kInactivityTime] * 10000u; }

}  // namespace hayes
