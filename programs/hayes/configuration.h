// The modem's settings: what the commands E, L, M, Q, V, X, &C, &D, &K, &S and Sn=v set, and
// what a saved profile holds. Z and the start put the saved profile in place, &F the factory
// settings below.
#pragma once

#include <cstdint>

#include "programs/hayes/s_registers.h"

namespace hayes {

// &C: what the computer's DCD shows.
enum class DcdMode : std::uint8_t {
  AlwaysOn = 0,    // &C0
  FollowsCarrier,  // &C1: on while a call is connected
};

// &D: what the modem does when the computer drops DTR.
enum class DtrMode : std::uint8_t {
  Ignore = 0,  // &D0
  Command,     // &D1: back to command mode, the call kept
  HangUp,      // &D2: hang up (and answer no call while DTR is off)
  Reset,       // &D3: hang up and reset, as Z does
};

// &K: flow control with the computer. &K1 and &K2 are the high-speed modems' data compression,
// which a call here has none of: they leave the flow control as it is.
enum class FlowMode : std::uint8_t {
  None = 0,                // &K0
  RtsCts = 3,              // &K3
  XonXoff = 4,             // &K4
  TransparentXonXoff = 5,  // &K5: XON/XOFF obeyed and passed on to the remote as well
  RtsCtsAndXonXoff = 6,    // &K6
};

struct Configuration {
  bool echo = true;                 // E1
  bool verbose = true;              // V1
  bool quiet = false;               // Q0
  std::uint8_t x_level = 4;         // X4
  std::uint8_t speaker_volume = 2;  // L2, kept only: there is no speaker
  std::uint8_t speaker_mode = 1;    // M1, kept only
  DcdMode dcd = DcdMode::FollowsCarrier;
  DtrMode dtr = DtrMode::HangUp;
  FlowMode flow = FlowMode::RtsCts;
  std::uint8_t dsr_mode = 0;  // &S0, kept only: the null-modem cable has no wire for it
  SRegisters s;

  bool operator==(const Configuration&) const = default;
};

}  // namespace hayes
