// The rules a link keeps on its line over and above its transport's, given when the link is
// opened (OpenLink): which of the UART's outputs hold the far end off, and whether what the far
// end has not read yet holds the UART off in turn. A program's table entry gives them for each
// of its ports, as the program's side of the cable needs them.
#pragma once

#include <cstddef>

namespace host {

// The most of the UART's output that waits for a far end that does not read, where that output
// is held back with CTS instead of being dropped: for the exchange's remote, and for a modem's
// computer (which Link caps to some of its line's time besides).
inline constexpr std::size_t kOutputBacklog = 4096;

struct LineRules {
  // RTS alone holds the far end off: the UART's DTR carries the carrier to the far end rather
  // than saying whether it may send, as a modem's DTR does to its computer on a null-modem
  // cable, dropped between calls while the modem still takes commands. Otherwise the transport
  // says (Transport::HeldOff: DTR and RTS for most).
  bool held_off_by_rts_alone = false;
  // What the far end has not read yet holds the UART off with CTS, as a computer's RTS would,
  // instead of being dropped past Link::kMaxPending, so that nothing is lost to a slow reader;
  // at most kOutputBacklog bytes and Link::kComputerBacklogTime of the line, so that what the
  // UART sends next still reaches the far end soon at any speed.
  bool output_backlog = false;
  bool operator==(const LineRules&) const = default;
};

// A modem program's port to its computer: DTR the carrier, and a call relayed at the rate the
// computer reads it.
inline constexpr LineRules kModemsComputer{.held_off_by_rts_alone = true, .output_backlog = true};

}  // namespace host
