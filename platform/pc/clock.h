// The machine's one clock and its scheduled events.
//
// Time is a count of nanoseconds since the machine started. Everything that happens later than
// "now" on the machine (a UART frame finishing, a peer's byte arriving, a key being struck) is a
// Timer armed for its time; nothing polls. The clock runs in one of two modes:
//
//  * Virtual: time stands still except where the machine says it passes. Each instruction
//    boundary adds a small fixed cost, and a main line that only waits jumps straight to the next
//    armed timer. A 3000 ms wait costs microseconds of wall time, and every run is repeatable.
//  * Real time: Now() follows the monotonic clock from the moment the clock was made; waiting is
//    done by the machine's host waiter (poll() on the host links) until the next timer is due.
//
// Timers fire from RunDue(), which the machine calls at instruction boundaries, earliest first;
// a timer armed for a time that has already passed fires at the next boundary. A timer's
// callback may re-arm it or arm others. Callbacks that chain frames read When() (the time the
// timer was armed for), not Now(), so that a chain of frames does not drift by the boundary costs.
//
// Behind the host. A real-time machine may run a little behind the monotonic clock, never ahead
// of it. The host wakes up late (the kernel's tens of microseconds, or later on purpose: see
// Timer::set_slack), and what fell due meanwhile is then served each at its own time, in order,
// as virtual time would serve it: the clock goes back to the time the machine stopped waiting
// for, boundaries cost their virtual cost, and a main line that waits for a time the host has
// passed already jumps to it without waiting. So a burst of frames that nobody watches one by
// one costs the host one wake-up, not one per frame, and each frame still meets the driver at
// its own time. Once the machine reaches the host's time, or waits for a later one, Now()
// follows the monotonic clock again. Since the clock never passes the host's, nothing the
// machine sends can leave before its time; it can leave late, by at most twice sleep_past()
// (kMaxLag, unless a relaying machine's clock sleeps longer): a host held up for longer (a
// stopped or descheduled process) has the clock jump to that far behind, and what fell due
// before then runs at that time, as late timers always have.
//
// The devices arm and fire a timer for nearly every frame, so both are kept cheap: a timer's
// action is a plain function and a context pointer (the std::function form is there for callers
// that want a capturing lambda), and the clock keeps its few armed timers in firing order, so
// that firing one takes it off the front and the next event time is always at hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace pc {

using Nanos = std::int64_t;
inline constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

constexpr Nanos Microseconds(std::int64_t us) { return us * 1000; }
constexpr Nanos Milliseconds(std::int64_t ms) { return ms * 1000 * 1000; }
constexpr Nanos Seconds(std::int64_t s) { return s * 1000 * 1000 * 1000; }

// How long before the end of a punctual frame (Timer::set_punctual_lead) the host stops sleeping
// and watches the clock: a quarter frame, as long as a host may watch it for; but never less
// than the host's wake-ups come late, some 20 to 40 µs, or a short frame's lead (a quarter
// frame is 22 µs at 115200 baud) would be used up before the host was awake to watch.
inline constexpr Nanos kMinPunctualLead = Microseconds(40);
constexpr Nanos PunctualLead(Nanos frame_time) {
  return frame_time / 4 > kMinPunctualLead ? frame_time / 4 : kMinPunctualLead;
}

class Clock;

// The host's monotonic clock, in nanoseconds from an arbitrary start.
std::int64_t MonotonicNanos();

// The host's monotonic clock as a real-time clock reads it, in nanoseconds. A test puts one of
// its own in its place, to run a real-time machine in controlled time.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual Nanos Now() const = 0;
};

// An owned, re-armable event. Destroying a timer cancels it.
class Timer {
 public:
  // What the timer does when it fires: `action(context)`.
  using Action = void (*)(void* context);

  Timer(Clock& clock, Action action, void* context);
  Timer(Clock& clock, std::function<void()> action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  inline void ArmAt(Nanos when);
  inline void ArmAfter(Nanos delay);
  inline void Cancel();
  bool Armed() const { return armed_; }
  // The time the timer was last armed for; still valid inside and after its callback.
  Nanos When() const { return when_; }

  // How punctual the timer must be in real time. Most timers' lateness is seen by nobody: a
  // frame that follows another is chained from the time the first was due, however late it
  // ran. But the last frame of a burst ends something a peer outside the machine waits for,
  // and its lateness reaches the peer whole. Its owner says so here, with how long before the
  // timer's time the host may stop sleeping and watch the clock instead (0: it may sleep to
  // the time, and wake up as late as the host makes it).
  void set_punctual_lead(Nanos lead) { lead_ = lead; }
  Nanos punctual_lead() const { return lead_; }
  // How long after its time a timer may still be served without anybody seeing the delay, nor
  // that of anything it leads to: a frame in the middle of a burst whose last frame is that far
  // off. The host may go on sleeping that long past it (at most Clock::sleep_past()); 0, the
  // default: it wakes up for the timer's time.
  void set_slack(Nanos slack) { slack_ = slack; }
  Nanos slack() const { return slack_; }
  // The timer's event passes on what the machine receives: a transmitter's frame in a program
  // that relays one line to another (a modem between its computer and its call). Such a frame
  // is the end of something a peer waits for only once the input has ended: while input is on
  // its way (a timer with slack is armed, a frame in the middle of a burst coming in, or frames
  // wait that the machine holds off: Clock::CountHeldInput), what goes out meanwhile is the
  // middle of the relay, whose end follows the input's punctual last frame. Until then the
  // timer is neither punctual nor a limit on the host's sleep: the host may sleep on as the
  // input allows, and the machine serves the frame at its own time when it catches up.
  void set_follows_input(bool on) { follows_input_ = on; }
  bool follows_input() const { return follows_input_; }

 private:
  friend class Clock;
  static void CallFunction(void* timer) { static_cast<Timer*>(timer)->function_(); }

  Clock& clock_;
  Action action_;
  void* context_;
  Nanos when_ = 0;
  Nanos lead_ = 0;
  Nanos slack_ = 0;
  bool follows_input_ = false;
  bool armed_ = false;
  std::function<void()> function_;  // only for timers made from a std::function
};

class Clock {
 public:
  enum class Mode { Virtual, RealTime };

  // The longest the host sleeps on past a timer's time (see Timer::set_slack): some 6 frames at
  // 57600 baud, so that a burst of frames costs the host one wake-up a millisecond.
  static constexpr Nanos kMaxSleepPast = Milliseconds(1);
  // The most a real-time clock runs behind the host's: twice that, as the host itself wakes up
  // late, so that a late wake-up still serves the frames it slept through at their own times.
  // Only what answers a frame in the middle of a burst can leave this late (the burst's last
  // frame is punctual), and the console gathers what it shows for five times as long anyway.
  static constexpr Nanos kMaxLag = 2 * kMaxSleepPast;
  // The same for a machine whose program relays (set_sleep_past): in a call, the frames in the
  // middle of a burst are half of what the host serves, those going out as well as those coming
  // in, and a wake-up every 2 ms halves what a call costs the host. A bulk transfer's first bytes
  // go out a millisecond later; the last of a burst, and a byte typed alone, are punctual as ever.
  static constexpr Nanos kRelaySleepPast = Milliseconds(2);
  // A relaying machine's streams: a run of frames out that has gone on for 10 ms or is what the
  // program's ring held, and the frames of a line that streams in. Nobody waits for their frames
  // one by one (their peers take them as a whole), and a call that streams costs the host mostly
  // its wake-ups, not its frames: they may be served up to 5 ms late (Timer::set_slack), a
  // wake-up every 5 ms, and a stream's last frame leaves that late at most.
  static constexpr Nanos kStreamSleepPast = Milliseconds(5);

  // `host`: the host's clock in real time (null: the monotonic clock).
  explicit Clock(Mode mode, const HostClock* host = nullptr);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  Mode mode() const { return mode_; }
  // How long the host may sleep on past a timer's time in the middle of a burst: kMaxSleepPast
  // unless set. A stream's timers may declare up to stream_sleep_past() (no less than that), and
  // the clock may run up to twice that behind the host's (kMaxLag, by default).
  Nanos sleep_past() const { return sleep_past_; }
  Nanos stream_sleep_past() const { return stream_sleep_past_; }
  void set_sleep_past(Nanos limit, Nanos stream_limit = 0) {
    sleep_past_ = limit;
    stream_sleep_past_ = std::max(limit, stream_limit);
  }
  bool is_virtual() const { return mode_ == Mode::Virtual; }
  // Real time: the clock runs behind the host's (see the top of this file).
  bool behind() const { return wall_seen_ != kNever; }

  Nanos Now() const { return mode_ == Mode::Virtual || behind() ? now_ : RealNow(); }
  // Virtual mode, or real time behind the host: time passes by `cost`. Real time otherwise:
  // nothing (the monotonic clock moves alone).
  void Advance(Nanos cost) {
    if (mode_ == Mode::Virtual) {
      now_ += cost;
    } else if (behind()) {
      now_ += cost;
      if (now_ >= wall_seen_) RereadHost();
    }
  }
  // Virtual mode: time jumps forward to `when` (never backwards). Real time: nothing.
  void JumpTo(Nanos when) {
    if (mode_ == Mode::Virtual && when > now_) now_ = when;
  }
  // Real time, behind the host: the time jumps forward to `when` if the host has passed it
  // already (true), and the machine goes on without waiting; otherwise the clock follows the
  // host's again (false) and the caller waits on the host. Not behind: false.
  bool CatchUpTo(Nanos when);
  // Real time: the host has stopped waiting for `when`, on the clock or for a descriptor. If it
  // woke up past `when`, the clock goes back behind it to `when` (or to twice
  // stream_sleep_past() behind),
  // so that what fell due since is served at its own time. What a descriptor brought meanwhile
  // was taken at the host's time, and armed nothing earlier than that.
  void ResumeFrom(Nanos when);

  // Time of the earliest armed timer, or kNever.
  Nanos NextEvent() const { return next_; }
  // A line end has frames queued for the machine that the machine holds off (its driver has
  // dropped RTS): `change` is +1 when it starts holding some, -1 when it no longer does. They
  // are input on its way as much as a frame in the middle of a burst (Timer::set_follows_input),
  // though no timer is armed for them while they wait.
  void CountHeldInput(int change) { held_inputs_ += change; }

  // Input is on its way, in the middle of a burst: an armed timer that does not follow input
  // has slack, or frames wait that the machine holds off.
  bool InputOnItsWay() const;
  // How punctual the earliest armed timer must be (see Timer::set_punctual_lead); 0 when none,
  // or when it follows input that is still on its way (Timer::set_follows_input).
  Nanos NextEventPunctualLead() const;
  // How long after the earliest armed timer the host may sleep on (at most sleep_past()):
  // until no armed timer's slack is used up, and short of every punctual timer's lead; a timer
  // that follows input still on its way sets no limit.
  Nanos NextEventSlack() const;
  // A timer is due now.
  bool Due() {
    if (mode_ == Mode::Virtual) [[likely]]
      return next_ <= now_;
    return RealTimeDue();
  }
  // Advance(cost), then a test that is true whenever Due() may be: what every instruction
  // boundary asks first, in one comparison. In virtual time it is Due() itself. In real time the
  // virtual counter is parked above every time a timer is armed for (see the constructor), so the
  // test is true whenever any timer is armed, and the caller asks Due() for the answer. Behind
  // the host it counts the cost, and is true also once the count reaches the host's time.
  bool Step(Nanos cost) {
    now_ += cost;
    return now_ >= limit_;  // no timer armed: limit_ is kNever, which the counter never reaches
  }
  // Fires every timer that is due now, earliest first, including timers that those callbacks arm
  // for times already passed. Returns the number fired.
  int RunDue();

 private:
  friend class Timer;
  void Arm(Timer* timer);
  void Disarm(Timer* timer);
  void SetNext(Nanos next) {
    next_ = next;
    limit_ = next < wall_seen_ ? next : wall_seen_;
  }
  void UpdateNext() { SetNext(first_ == end_ ? kNever : armed_[first_]->when_); }
  // Behind the host at `now`, which the host has read as `wall`: twice sleep_past() behind it
  // at most.
  void FallBehind(Nanos now, Nanos wall);
  // Due() in real time. Behind the host, a boundary that has reached the host's time as last
  // read reads it again first, and the clock follows it from there or stays behind.
  bool RealTimeDue();
  // Behind the host and at its time as last read: reads it again, and follows it once reached.
  void RereadHost();
  // The clock follows the host's again.
  void RejoinHost();
  // Moves the armed timers back to the start of the array, to make room at its end.
  void Compact();
  [[noreturn]] static void TooManyArmed();
  [[gnu::noinline]] Nanos RealNow() const;  // kept out of the virtual-time paths

  // Room for every timer a machine arms at once: one or two per UART, peer, host link and the
  // keyboard come to about twenty, and a fixed array keeps arming free of allocation.
  static constexpr std::size_t kMaxArmed = 64;
  // Where the unused virtual counter sits in real time: 2^62 ns is 146 years after the clock
  // was made, later than any timer is armed for, and Step() would need 10^15 boundaries to
  // carry it to kNever.
  static constexpr Nanos kRealTimeParked = Nanos{1} << 62;

  Mode mode_;
  const HostClock* host_;    // the host's clock a test gave; null: the monotonic clock
  Nanos now_ = 0;            // virtual time; in real time, parked at kRealTimeParked unless behind
  std::int64_t origin_ = 0;  // real time: monotonic nanoseconds at construction
  Nanos next_ = kNever;      // when armed_[first_] is due, or kNever
  // Real time behind the host: the host's time as last read, which the machine does not pass
  // before reading it again; kNever otherwise.
  Nanos wall_seen_ = kNever;
  Nanos limit_ = kNever;  // what Step() compares with: the earlier of next_ and wall_seen_
  int held_inputs_ = 0;   // line ends holding frames the machine holds off (CountHeldInput)
  Nanos sleep_past_ = kMaxSleepPast;
  Nanos stream_sleep_past_ = kMaxSleepPast;
  // Armed timers in firing order in armed_[first_ .. end_ - 1], the next to fire first. Timers
  // due at the same time fire in the order they were armed, so a newly armed timer goes behind
  // every timer due at or before its time. Nearly every timer is armed for later than all or
  // most of the others (the end of a frame that starts now), so its place is sought from the
  // latest end, and one due before all others goes straight in front. Firing moves first_ on;
  // when end_ reaches the end of the array the timers move back to its start. A machine has a
  // handful, so a sorted array beats a heap.
  std::array<Timer*, kMaxArmed> armed_{};
  std::size_t first_ = 0;
  std::size_t end_ = 0;
};

inline void Timer::ArmAt(Nanos when) {
  if (armed_) clock_.Disarm(this);
  when_ = when;
  clock_.Arm(this);
}

inline void Timer::ArmAfter(Nanos delay) { ArmAt(clock_.Now() + delay); }

inline void Timer::Cancel() {
  if (armed_) clock_.Disarm(this);
}

}  // namespace pc
