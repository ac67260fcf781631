// An 8250-family UART (16450 register set) at Base+0..7.
//
// State is the architectural registers plus the few pieces of the chip that software cannot
// address but that decide what it sees: the transmit shift register, and which interrupt
// sources are pending. One function, UpdateInterrupt(), derives the interrupt identification (the
// first pending, enabled source in a priority table) and the interrupt output from that state;
// every register access and every event on the line that changes a source, an enable or OUT2
// ends by calling it (the others cannot change what it derives, so they leave it alone). The
// output reaches the interrupt controller only while OUT2 is set, as the buffer on a PC serial
// card wires it, and never in loopback, where the OUT2 pin is held inactive.
//
// Timing follows the programmed divisor and line control: a frame is start + data + parity +
// stop bits at 115200 / divisor bit/s. A byte written to an idle transmitter moves to the shift
// register one bit time later (the holding register is empty again then); it reaches the far end
// when its last stop bit ends. A frame from the far end lands in the receive buffer when its own
// stop bit ends; if the previous byte is still unread it is overwritten and overrun is flagged.
//
// The 16550 variant reports FIFOs enabled (identification bits 6 and 7 set) as a chip would
// after a FIFO-enabling write; its FIFOs themselves are not modelled, since a 16450 driver
// refuses such a chip.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/line.h"
#include "platform/pc/pic8259.h"

namespace pc {

enum class UartModel : std::uint8_t { None, Uart16450, Uart16550Fifo };

class Uart16450 final : public IoDevice {
 public:
  // Register offsets from Base.
  static constexpr std::uint16_t kRbrThr = 0;  // receive buffer (r), holding (w); DLL with DLAB
  static constexpr std::uint16_t kIer = 1;     // interrupt enable; DLM with DLAB
  static constexpr std::uint16_t kIir = 2;     // interrupt identification (r), FIFO control (w)
  static constexpr std::uint16_t kLcr = 3;     // line control
  static constexpr std::uint16_t kMcr = 4;     // modem control
  static constexpr std::uint16_t kLsr = 5;     // line status
  static constexpr std::uint16_t kMsr = 6;     // modem status
  static constexpr std::uint16_t kScr = 7;     // scratch
  static constexpr std::uint16_t kPortCount = 8;

  // Interrupt enable register.
  static constexpr std::uint8_t kIerRxData = 0x01;
  static constexpr std::uint8_t kIerThre = 0x02;
  static constexpr std::uint8_t kIerLineStatus = 0x04;
  static constexpr std::uint8_t kIerModemStatus = 0x08;
  static constexpr std::uint8_t kIerMask = 0x0F;

  // Interrupt identification register.
  static constexpr std::uint8_t kIirNone = 0x01;
  static constexpr std::uint8_t kIirLineStatus = 0x06;
  static constexpr std::uint8_t kIirRxData = 0x04;
  static constexpr std::uint8_t kIirThre = 0x02;
  static constexpr std::uint8_t kIirModemStatus = 0x00;
  static constexpr std::uint8_t kIirFifosEnabled = 0xC0;

  // Line control register.
  static constexpr std::uint8_t kLcrWordLength = 0x03;  // data bits - 5
  static constexpr std::uint8_t kLcrTwoStop = 0x04;
  static constexpr std::uint8_t kLcrParityEnable = 0x08;
  static constexpr std::uint8_t kLcrEvenParity = 0x10;
  static constexpr std::uint8_t kLcrStickParity = 0x20;
  static constexpr std::uint8_t kLcrBreak = 0x40;
  static constexpr std::uint8_t kLcrDlab = 0x80;

  // Modem control register.
  static constexpr std::uint8_t kMcrDtr = 0x01;
  static constexpr std::uint8_t kMcrRts = 0x02;
  static constexpr std::uint8_t kMcrOut1 = 0x04;
  static constexpr std::uint8_t kMcrOut2 = 0x08;
  static constexpr std::uint8_t kMcrLoop = 0x10;
  static constexpr std::uint8_t kMcrMask = 0x1F;

  // Line status register.
  static constexpr std::uint8_t kLsrDataReady = 0x01;
  static constexpr std::uint8_t kLsrOverrun = 0x02;
  static constexpr std::uint8_t kLsrParityError = 0x04;
  static constexpr std::uint8_t kLsrFramingError = 0x08;
  static constexpr std::uint8_t kLsrBreak = 0x10;
  static constexpr std::uint8_t kLsrThre = 0x20;
  static constexpr std::uint8_t kLsrTemt = 0x40;
  static constexpr std::uint8_t kLsrErrors =
      kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

  // Modem status register.
  static constexpr std::uint8_t kMsrDeltaCts = 0x01;
  static constexpr std::uint8_t kMsrDeltaDsr = 0x02;
  static constexpr std::uint8_t kMsrTrailingRi = 0x04;
  static constexpr std::uint8_t kMsrDeltaDcd = 0x08;
  static constexpr std::uint8_t kMsrDeltas = 0x0F;
  static constexpr std::uint8_t kMsrCts = 0x10;
  static constexpr std::uint8_t kMsrDsr = 0x20;
  static constexpr std::uint8_t kMsrRi = 0x40;
  static constexpr std::uint8_t kMsrDcd = 0x80;

  static constexpr double kClockRate = 115200.0;  // bit/s at divisor 1 (1.8432 MHz / 16)

  // `irq_source` is this UART's source bit on its IRQ input of `pic`.
  Uart16450(Clock& clock, Pic8259& pic, int irq, int irq_source, UartModel model);

  // IoDevice. The identification register is read more than all the others together (an
  // interrupt service reads it until it says "none"), and most transmitter-empty reports are
  // answered with a transmit write: both are told apart here, inline, ahead of a jump table
  // whose target would change from one access to the next.
  std::uint8_t Read(std::uint16_t offset) override {
    if (offset == kIir) return ReadIir();
    return ReadRegister(offset);
  }
  void Write(std::uint16_t offset, std::uint8_t value) override {
    if (offset == kRbrThr && !(lcr_ & kLcrDlab)) {
      WriteThr(value);
    } else {
      WriteRegister(offset, value);
    }
  }

  // The far end of the line. May be null (nothing connected: inputs stay off).
  void Attach(LineEnd* far_end);
  // The program relays what it receives out through this transmitter: its frames follow the
  // input (Timer::set_follows_input), and are punctual only once that has ended.
  void set_transmitter_follows_input(bool on) {
    load_timer_.set_follows_input(on);
    shift_timer_.set_follows_input(on);
  }
  bool transmitter_follows_input() const { return shift_timer_.follows_input(); }
  LineEnd* far_end() const { return far_end_; }

  // Called by the far end when a frame it sent ends (its stop bit is complete).
  void ReceiveFrame(const Frame& frame);
  // Called by the far end when its outputs (our CTS, DSR, RI, DCD) change.
  void SetModemInputs(const ModemInputs& inputs);

  // The format the UART currently sends and expects, from divisor and line control.
  const FrameFormat& format() const { return format_; }
  Nanos frame_time() const { return frame_time_; }  // of format()
  ModemOutputs outputs() const;
  // The interrupt output as it reaches the IRQ line (after OUT2 gating).
  bool irq_line() const { return line_; }
  // A received byte waits in the receive buffer (line status bit 0).
  bool data_ready() const { return (lsr_ & kLsrDataReady) != 0; }
  int irq() const { return irq_; }

  // All registers at once, for tests that compare state after a sequence.
  struct Registers {
    std::uint8_t rbr, thr, ier, iir, lcr, mcr, lsr, msr, scr;
    std::uint16_t divisor;
    bool operator==(const Registers&) const = default;
  };
  Registers registers() const;

 private:
  std::uint8_t ReadIir() {
    const std::uint8_t value = iir_;
    if (value == kIirThre) TakeThre();
    return fifos_enabled_ ? static_cast<std::uint8_t>(value | kIirFifosEnabled) : value;
  }
  // Reading the identification clears the transmitter-empty source when it is the one reported.
  void TakeThre();
  std::uint8_t ReadRegister(std::uint16_t offset);
  void WriteRegister(std::uint16_t offset, std::uint8_t value);
  void WriteThr(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteLcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);
  std::uint8_t ReadLsr();
  std::uint8_t ReadMsr();
  void RecomputeFormat();
  // Holding register -> shift register; the frame starts at `start` (the time of the timer that
  // moved it, not the boundary at which that timer ran).
  void StartShifting(Nanos start);
  void ShiftDone();    // the frame in the shift register has gone out
  void LoadShifter();  // the timer that moves the holding register into the shift register
  void LatchModemStatus(std::uint8_t now);  // new bits 7-4, deltas accumulated
  std::uint8_t EffectiveInputs() const;     // MSR bits 7-4 from the pins, or from MCR in loopback
  void Deliver(const Frame& frame);         // a frame arrives at the receiver
  // A frame in a format other than ours, or spoiled: its bits sampled as this receiver would.
  std::uint8_t Sample(const Frame& frame, std::uint8_t& errors) const;
  void NotifyOutputs();
  void UpdateInterrupt();

  Clock& clock_;
  Pic8259& pic_;
  int irq_;
  int irq_source_;
  UartModel model_;
  LineEnd* far_end_ = nullptr;

  // Architectural registers.
  std::uint8_t rbr_ = 0;                    // +0 r: receive buffer
  std::uint8_t thr_ = 0;                    // +0 w: transmit holding
  std::uint8_t ier_ = 0;                    // +1: interrupt enable
  std::uint8_t iir_ = kIirNone;             // +2 r: derived by UpdateInterrupt()
  std::uint8_t lcr_ = 0;                    // +3: line control
  std::uint8_t mcr_ = 0;                    // +4: modem control
  std::uint8_t lsr_ = kLsrThre | kLsrTemt;  // +5: line status
  std::uint8_t msr_ = 0;                    // +6: modem status
  std::uint8_t scr_ = 0;                    // +7: scratch
  std::uint16_t divisor_ = 12;              // +0/+1 with DLAB; not reset on a real chip, 9600 here

  // Chip state that software cannot address.
  bool tsr_busy_ = false;   // the shift register holds a frame that is going out
  std::uint8_t tsr_ = 0;    // the byte in the shift register
  FrameFormat tsr_format_;  // the format it is being sent in (fixed when shifting starts)
  Nanos tsr_frame_time_ = 0;
  bool thre_pending_ = false;   // the transmitter-empty interrupt is pending (cleared by THR
                                // write or by an IIR read that reported it)
  bool fifos_enabled_ = false;  // 16550 variant: FIFO control bit 0, shown in IIR bits 7-6
  bool line_ = false;           // the gated interrupt output last driven onto the IRQ line
  ModemInputs pins_;            // the modem inputs driven by the far end
  ModemOutputs last_outputs_;   // what the far end was last told
  FrameFormat format_;          // derived from divisor_ and lcr_
  Nanos frame_time_ = 0;        // derived from format_: kept because every frame needs it
  Nanos bit_time_ = 0;
  Timer load_timer_;         // holding register -> shift register, one bit time after a write
  Timer shift_timer_;        // the end of the frame in the shift register
  int run_frames_ = 0;       // frames sent back to back since the transmitter was last idle
  Nanos input_seen_at_ = 0;  // a frame started while input was on its way, last (relaying)
  Nanos run_start_ = 0;      // when the run of frames began

  // A relaying program's run of more than this many frames, going on more than
  // kBacklogAfterInput frames after its input ended, is a backlog going out, not an answer that
  // a peer waits for frame by frame (see StartShifting); and how late its frames may be served
  // then: as long as a relaying machine's host sleeps on in a burst. (While input still comes,
  // the input's frames set when the host wakes: the clock does not ask a transmitter that
  // follows input. What is left once it has ended is the end of the stream, as late as a
  // burst's end at most.)
  static constexpr int kLongRunFrames = 16;
  static constexpr int kBacklogAfterInput = 4;
  static constexpr Nanos kStreamRun = Milliseconds(10);
  static constexpr Nanos kBacklogSlack = Clock::kRelaySleepPast;
};

}  // namespace pc
