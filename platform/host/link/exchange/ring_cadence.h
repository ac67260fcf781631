// The ring of an incoming call on the exchange's line: the pulses of RI that a modem counts.
//
// A ring is a pulse of RI; the UART reports its trailing edge (the TERI bit), which is what a
// program counts. The first pulse comes at once, and short, so that the first ring is counted
// within a tenth of a second of the call's arrival: it rises when Start() is called (once the
// RING line has crossed the line) and falls kFirstPulse later. After it the line rings in the
// cadence of a telephone line: a pulse of kPulse every kPeriod, each ending kPeriod after the
// one before, so that the trailing edges come at t + kFirstPulse + kPeriod * k. The times are
// chained from the time each step was due, so they do not drift by the host's lateness.
#pragma once

#include <functional>

#include "platform/host/link/transport.h"
#include "platform/pc/clock.h"

namespace host {

class RingCadence {
 public:
  static constexpr pc::Nanos kFirstPulse = pc::Milliseconds(50);
  static constexpr pc::Nanos kPeriod = pc::Seconds(6);
  static constexpr pc::Nanos kPulse = pc::Seconds(2);
  // How long after Start() ring `n` (from 1) ends.
  static constexpr pc::Nanos RingEnd(int n) { return kFirstPulse + kPeriod * (n - 1); }

  // `set_ri` drives RI; it is called from the cadence's timer, at a boundary, and from Start()
  // and Stop().
  RingCadence(LinkSide& link, std::function<void(bool ri)> set_ri);
  RingCadence(const RingCadence&) = delete;
  RingCadence& operator=(const RingCadence&) = delete;

  // RI rises now, and the cadence goes on until Stop().
  void Start();
  // No more pulses; RI falls if it is up.
  void Stop();
  bool ringing() const { return ringing_; }

 private:
  void Step();

  std::function<void(bool)> set_ri_;
  pc::Timer* timer_;
  bool ringing_ = false;
  bool ri_ = false;
};

}  // namespace host
