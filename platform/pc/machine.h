// The emulated PC: one clock, the processor's interrupt flag and vectors, the I/O bus, the
// master 8259 and up to four UARTs, with an optional bus trace.
//
// Code that runs "on" the machine (the driver, the runtime services, a program) reaches it
// through the platform calls in hardware.h, which act on the current machine: the one most
// recently constructed and not yet destroyed. There is one per program run; a test builds a
// fresh one for each case.
//
// Instruction boundaries. Every port access, every change of the interrupt flag and every
// runtime service call is a boundary: time passes by that step's cost (in virtual time, and in
// real time while the clock is behind the host's: see clock.h), the events that are due run,
// and, if the interrupt flag is set, pending interrupts are delivered. Between two boundaries
// main-line code is never interrupted. Delivery saves the flag, clears it, calls the vector's
// handler and restores the flag when the handler returns.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/cpu.h"
#include "platform/pc/host_waiter.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/trace.h"
#include "platform/pc/uart16450.h"

namespace pc {

struct ComConfig {
  UartModel model = UartModel::Uart16450;
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
};

struct MachineConfig {
  Clock::Mode mode = Clock::Mode::Virtual;
  // Real time: the host's clock, for a test that runs the machine in controlled time (null: the
  // monotonic clock).
  const HostClock* host_clock = nullptr;
  // COM1 to COM4 at their usual places: 3F8h/IRQ 4, 2F8h/IRQ 3, 3E8h/IRQ 4, 2E8h/IRQ 3. COM3
  // shares IRQ 4 with COM1 and COM4 IRQ 3 with COM2, as on a multiport card.
  std::array<ComConfig, kComPortCount> com = {{{UartModel::Uart16450, 0x3F8, 4},
                                               {UartModel::Uart16450, 0x2F8, 3},
                                               {UartModel::Uart16450, 0x3E8, 4},
                                               {UartModel::Uart16450, 0x2E8, 3}}};
  // The program passes what each line receives on to another (a modem between its computer and
  // its call): what the transmitters send while input is still arriving is the middle of that
  // relay, which the host may serve as late as the input's frames allow (Timer::set_follows_input),
  // and it may sleep past frames for longer (Clock::kRelaySleepPast, and for a stream
  // Clock::kStreamSleepPast).
  bool relays = false;
};

// Virtual-time cost of each kind of boundary. An ISA I/O cycle takes about a microsecond.
inline constexpr Nanos kPortAccessCost = 1000;
inline constexpr Nanos kServiceCallCost = 1000;
inline constexpr Nanos kFlagChangeCost = 100;
inline constexpr Nanos kInterruptEntryCost = 2000;

// A wait at least this long writes the trace out first (a frame at 57600 baud is 174 µs).
inline constexpr Nanos kTraceFlushWait = Milliseconds(1);

// Thrown when the main line waits in virtual time and nothing is left that could ever happen.
struct MachineStalled {};

class Machine {
 public:
  explicit Machine(const MachineConfig& config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the platform calls reach. Only valid while one exists.
  static Machine& Current() {
    if (current_ == nullptr) [[unlikely]]
      NoMachine();
    return *current_;
  }
  static bool Exists() { return current_ != nullptr; }

  Clock& clock() { return clock_; }
  Cpu& cpu() { return cpu_; }
  IoBus& bus() { return bus_; }
  Pic8259& pic() { return pic_; }
  Trace& trace() { return trace_; }
  // COM1 to COM4 (1..4); null where the configuration put no UART.
  Uart16450* uart(int com) { return uarts_[static_cast<std::size_t>(com - 1)].get(); }

  // Port access from code running on the machine (a boundary each). Inline, as every access
  // the driver makes passes through them. While the trace is on, the bus sends every access
  // the other way (ReadOther, WriteOther), which writes its line: the direct calls to the
  // machine's own devices carry no test for it.
  std::uint8_t In(std::uint16_t port) {
    const std::uint8_t value = ReadPort(port);
    Boundary(kPortAccessCost);
    return value;
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    ++acts_;
    WritePort(port, value);
    Boundary(kPortAccessCost);
  }
  void SetInterruptFlag(bool on) {
    ++acts_;
    cpu_.if_ = on;
    Boundary(kFlagChangeCost);
  }

  // A boundary: time passes by `cost`, due events run, pending interrupts are delivered, and on
  // the main line the break check runs. Most boundaries have no event or interrupt to serve,
  // so one test of both comes first and the serving is out of line; a main-line boundary with
  // only the break check to run calls it directly.
  void Boundary(Nanos cost) {
    const bool maybe_due = clock_.Step(cost);
    if (maybe_due | (cpu_.if_ & pic_.Intr())) [[unlikely]] {
      Attend();
    } else if (cpu_.if_ & break_check_on_main_line_) {
      break_check_();
    }
  }
  // The main line waits until `deadline`, serving events and interrupts as they come.
  void WaitUntil(Nanos deadline);
  // The main line has nothing to do until something happens: the next event (virtual time), or
  // the next event or host descriptor (real time). Throws MachineStalled in virtual time when
  // no event is armed.
  void IdleWait();

  // Counts events run and interrupts delivered: unchanged means nothing has happened.
  std::uint64_t activity() const { return activity_; }
  // Counts the boundaries at which code on the machine acted, interrupt handlers' included:
  // port writes, interrupt-flag changes, service calls other than a key test, and port reads
  // that changed a device's state. Unchanged means the code has only looked.
  std::uint64_t acts() const { return acts_ + bus_.acting_reads(); }
  // A service call that acts (everything but the key test): a boundary at `cost`.
  void ServiceCall(Nanos cost) {
    ++acts_;
    Boundary(cost);
  }
  // Calls of the stand-in system handler on vectors 0Bh/0Ch. For tests only: they tell by it
  // that an interrupt reached the handler the machine started with, not the driver's.
  int system_irq_calls() const { return system_irq_calls_; }
  void CountSystemIrq() { ++system_irq_calls_; }

  void set_host_waiter(HostWaiter* waiter) { host_waiter_ = waiter; }
  // Checked at each main-line boundary with interrupts enabled, like a pending interrupt; the
  // runtime uses it for the user break. Null: none.
  using BreakCheck = void (*)();
  void set_break_check(BreakCheck check) {
    break_check_ = check;
    UpdateBreakWatch();
  }

 private:
  // The bus cycle itself: the machine's own devices by a direct call (see DeviceKind).
  std::uint8_t ReadPort(std::uint16_t port) {
    const IoBus::Entry& e = bus_.entry(port);
    const auto offset = static_cast<std::uint16_t>(port - e.base);
    switch (e.kind) {
      case DeviceKind::Uart:
        return static_cast<Uart16450*>(e.device)->Uart16450::Read(offset);
      case DeviceKind::Pic:
        return static_cast<Pic8259*>(e.device)->Pic8259::Read(offset);
      case DeviceKind::Other:
        break;
    }
    return ReadOther(port);
  }
  void WritePort(std::uint16_t port, std::uint8_t value) {
    const IoBus::Entry& e = bus_.entry(port);
    const auto offset = static_cast<std::uint16_t>(port - e.base);
    switch (e.kind) {
      case DeviceKind::Uart:
        static_cast<Uart16450*>(e.device)->Uart16450::Write(offset, value);
        return;
      case DeviceKind::Pic:
        static_cast<Pic8259*>(e.device)->Pic8259::Write(offset, value);
        return;
      case DeviceKind::Other:
        break;
    }
    WriteOther(port, value);
  }
  // Any other device or an open port, and every port while the trace is on.
  std::uint8_t ReadOther(std::uint16_t port) {
    const std::uint8_t value = bus_.Read(port);
    if (trace_.on()) [[unlikely]]
      TraceRead(port, value);
    return value;
  }
  void WriteOther(std::uint16_t port, std::uint8_t value) {
    if (trace_.on()) [[unlikely]]
      TraceWrite(port, value);
    bus_.Write(port, value);
  }

  // The rest of a boundary, in its order: due events, then, with the flag set, pending
  // interrupts and the break check.
  [[gnu::noinline]] void Attend();
  // The trace's lines for port accesses, out of line: the port calls stay small without them.
  [[gnu::noinline]] void TraceRead(std::uint16_t port, std::uint8_t value);
  [[gnu::noinline]] void TraceWrite(std::uint16_t port, std::uint8_t value);
  void UpdateBreakWatch() {
    break_check_on_main_line_ = break_check_ != nullptr && cpu_.depth_ == 0;
  }
  void RunEvents();
  void DeliverInterrupts();
  // Lets time pass until `until` or, in real time, until a host descriptor is ready first;
  // the host may sleep past `until` into the next timer's slack, but not past `latest`.
  // Virtual time cannot wait for nothing (kNever): it throws MachineStalled.
  void PassTimeUntil(Nanos until, Nanos latest);
  [[noreturn]] static void NoMachine();
  static void TraceSwitched(void* machine, bool on);

  static constinit inline Machine* current_ = nullptr;

  Clock clock_;
  Cpu cpu_;
  IoBus bus_;
  Pic8259 pic_;
  Trace trace_;
  std::array<std::unique_ptr<Uart16450>, kComPortCount> uarts_;
  std::uint64_t activity_ = 0;
  std::uint64_t acts_ = 0;  // see acts(); the bus counts the reads
  int system_irq_calls_ = 0;
  HostWaiter* host_waiter_ = nullptr;
  BreakCheck break_check_ = nullptr;
  bool break_check_on_main_line_ = false;  // a break check is set and no interrupt is being served
  Machine* previous_ = nullptr;            // the machine that was current before this one
};

}  // namespace pc
