#include "platform/pc/machine.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace pc {

namespace {

// Real time without host links: sleep until `deadline` (or until a signal arrives).
void SleepUntil(const Clock& clock, Nanos deadline) {
  if (deadline == kNever) {
    timespec forever{3600, 0};
    nanosleep(&forever, nullptr);
    return;
  }
  const Nanos left = deadline - clock.Now();
  if (left <= 0) return;
  timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
  nanosleep(&ts, nullptr);
}

}  // namespace

Machine::Machine(const MachineConfig& config)
    : clock_(config.mode, config.host_clock), previous_(current_) {
  bus_.Map(Pic8259::kCommandPort, 2, &pic_, DeviceKind::Pic);
  if (config.relays) clock_.set_sleep_past(Clock::kRelaySleepPast, Clock::kStreamSleepPast);
  for (std::size_t i = 0; i < config.com.size(); ++i) {
    const ComConfig& com = config.com[i];
    if (com.model == UartModel::None) continue;
    uarts_[i] = std::make_unique<Uart16450>(clock_, pic_, com.irq, static_cast<int>(i), com.model);
    uarts_[i]->set_transmitter_follows_input(config.relays);
    bus_.Map(com.base, Uart16450::kPortCount, uarts_[i].get(), DeviceKind::Uart);
  }
  trace_.watch_switch(&Machine::TraceSwitched, this);
  current_ = this;
}

Machine::~Machine() { current_ = previous_; }

void Machine::NoMachine() { throw std::logic_error("no machine is running"); }

void Machine::TraceSwitched(void* machine, bool on) {
  static_cast<Machine*>(machine)->bus_.set_direct_calls(!on);
}

void Machine::Attend() {
  if (clock_.Due()) RunEvents();
  if (cpu_.if_) {
    if (pic_.Intr()) DeliverInterrupts();
    if (break_check_on_main_line_) [[unlikely]]
      break_check_();
  }
}

void Machine::TraceRead(std::uint16_t port, std::uint8_t value) {
  trace_.PortRead(clock_.Now(), port, value);
}

void Machine::TraceWrite(std::uint16_t port, std::uint8_t value) {
  trace_.PortWrite(clock_.Now(), port, value);
}

void Machine::RunEvents() { activity_ += static_cast<std::uint64_t>(clock_.RunDue()); }

void Machine::DeliverInterrupts() {
  while (cpu_.if_ && pic_.Intr()) {
    const std::uint8_t vector = pic_.Acknowledge();
    ++activity_;
    if (trace_.on()) trace_.Interrupt(clock_.Now(), vector);
    const InterruptHandler handler = cpu_.vectors_[vector];
    if (handler == nullptr) throw std::logic_error("interrupt on a vector with no handler");
    // The interrupt pushes the flags and clears IF; the handler's return restores them, also
    // when the handler is left by an exception (the program ending inside it).
    struct InterruptFrame {
      Machine& machine;
      bool saved_if;
      ~InterruptFrame() {
        --machine.cpu_.depth_;
        machine.cpu_.if_ = saved_if;
        machine.UpdateBreakWatch();
      }
    } frame{*this, cpu_.if_};
    cpu_.if_ = false;
    ++cpu_.depth_;
    break_check_on_main_line_ = false;  // what UpdateBreakWatch() gives inside a handler
    clock_.Advance(kInterruptEntryCost);
    handler();
  }
}

void Machine::PassTimeUntil(Nanos until, Nanos latest) {
  const Nanos now = clock_.Now();
  if (clock_.is_virtual()) {
    // Whoever watches the trace sees it up to now while the machine waits for a while; the
    // short waits between the frames of a busy line leave the lines to gather.
    if (until - now >= kTraceFlushWait) trace_.Flush();
    if (until == kNever) throw MachineStalled{};
    clock_.JumpTo(until);
    return;
  }
  // Behind the host, a time the host has passed already comes without a wait.
  if (clock_.CatchUpTo(until)) return;
  Nanos punctual_lead = 0;
  Nanos wake = until;
  if (until == clock_.NextEvent()) {
    punctual_lead = clock_.NextEventPunctualLead();
    if (punctual_lead == 0) wake = std::min(until + clock_.NextEventSlack(), latest);
  }
  if (wake - now >= kTraceFlushWait) trace_.Flush();
  if (host_waiter_ != nullptr) {
    // However the wait ended, what fell due while the host slept on past `until` is served at
    // its own time: a descriptor that woke the host past it does not carry the machine to the
    // host's time, or the frames due meanwhile would start late and the line lose that time.
    // What the descriptor brought was taken at the host's time (a pacer starts a frame for it
    // no sooner than that), which is never before the time the clock goes back to.
    host_waiter_->WaitUntil(wake, punctual_lead);
    clock_.ResumeFrom(std::max(until, now));
  } else {
    SleepUntil(clock_, wake);
    clock_.ResumeFrom(std::max(until, now));
  }
}

void Machine::WaitUntil(Nanos deadline) {
  for (;;) {
    Boundary(0);
    if (clock_.Now() >= deadline) return;
    PassTimeUntil(std::min(clock_.NextEvent(), deadline), deadline);
  }
}

void Machine::IdleWait() {
  const std::uint64_t before = activity_;
  Boundary(0);
  if (activity_ != before) return;
  PassTimeUntil(clock_.NextEvent(), kNever);
  Boundary(0);
}

}  // namespace pc
