#include "programs/hayes/modem_loop.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/runtime/services.h"
#include "programs/hayes/deadline.h"

namespace hayes {

namespace {

std::optional<std::uint32_t> EarliestDeadline(std::span<Modem> modems) {
  std::optional<std::uint32_t> deadline;
  for (const Modem& modem : modems) {
    if (const std::optional<std::uint32_t> own = modem.NextDeadline()) Earliest(deadline, *own);
  }
  return deadline;
}

bool AnyWorkReady(std::span<Modem> modems) {
  return std::ranges::any_of(modems, [](const Modem& modem) { return modem.WorkReady(); });
}

[[noreturn]] void EndByKey(std::span<Modem> modems) {
  for (Modem& modem : modems) modem.HangUpForKey();
  // The interrupt service keeps running: what is queued leaves, what arrives is stored.
  rt::DelayMs(Modem::kClosingWaitMs);
  for (Modem& modem : modems) modem.ClosePorts();
  rt::EndProgram(0);
}

}  // namespace

// The deadline is asked about before the key test, every time round: a key test that lets the
// machine idle wakes for the earliest deadline asked about since the last one, and a deadline a
// turn has just set is known to none yet. Every turn has its key test, however busy the ports.
void RunModems(std::span<Modem> modems) {
  for (;;) {
    for (Modem& modem : modems) modem.Turn();
    const std::optional<std::uint32_t> deadline = EarliestDeadline(modems);
    for (;;) {
      if (deadline && rt::TimeReached(*deadline)) break;
      if (rt::KeyWaiting()) EndByKey(modems);
      if (AnyWorkReady(modems)) break;
    }
  }
}

}  // namespace hayes
