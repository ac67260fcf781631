#include "platform/pc/uart16450.h"

#include <array>
#include <cmath>
#include <utility>

#include "platform/pc/pic8259.h"

namespace pc {

namespace {

std::uint8_t DataMask(int bits) { return static_cast<std::uint8_t>((1u << bits) - 1u); }

// A receiver whose rate is further off than this misses the stop bit.
constexpr double kRateTolerance = 0.04;

// The identification of the highest-priority source among a set of pending, enabled sources
// (given as their enable bits): line status, received data, transmitter empty, modem status.
constexpr std::array<std::uint8_t, 16> kIdentification = [] {
  constexpr std::pair<std::uint8_t, std::uint8_t> kPriority[] = {
      {Uart16450::kIerLineStatus, Uart16450::kIirLineStatus},
      {Uart16450::kIerRxData, Uart16450::kIirRxData},
      {Uart16450::kIerThre, Uart16450::kIirThre},
      {Uart16450::kIerModemStatus, Uart16450::kIirModemStatus}};
  std::array<std::uint8_t, 16> table{};
  for (unsigned sources = 0; sources < table.size(); ++sources) {
    table[sources] = Uart16450::kIirNone;
    for (const auto& [enable, id] : kPriority) {
      if (sources & enable) {
        table[sources] = id;
        break;
      }
    }
  }
  return table;
}();

// The sources that the line status register's low five bits raise, as their enable bits: data
// ready raises received data, any error or a break raises line status.
constexpr std::array<std::uint8_t, 32> kLineStatusSources = [] {
  std::array<std::uint8_t, 32> table{};
  for (unsigned lsr = 0; lsr < table.size(); ++lsr) {
    if (lsr & Uart16450::kLsrDataReady) table[lsr] |= Uart16450::kIerRxData;
    if (lsr & Uart16450::kLsrErrors) table[lsr] |= Uart16450::kIerLineStatus;
  }
  return table;
}();
static_assert((Uart16450::kLsrDataReady | Uart16450::kLsrErrors) == 0x1F);

}  // namespace

Uart16450::Uart16450(Clock& clock, Pic8259& pic, int irq, int irq_source, UartModel model)
    : clock_(clock),
      pic_(pic),
      irq_(irq),
      irq_source_(irq_source),
      model_(model),
      fifos_enabled_(model == UartModel::Uart16550Fifo),
      load_timer_(
          clock, [](void* self) { static_cast<Uart16450*>(self)->LoadShifter(); }, this),
      shift_timer_(
          clock, [](void* self) { static_cast<Uart16450*>(self)->ShiftDone(); }, this) {
  RecomputeFormat();
  UpdateInterrupt();
}

void Uart16450::Attach(LineEnd* far_end) {
  far_end_ = far_end;
  last_outputs_ = ModemOutputs{};
  if (far_end_ != nullptr) {
    far_end_->FormatChanged(format_);
    NotifyOutputs();
  }
}

// ---- register reads ----

std::uint8_t Uart16450::ReadRegister(std::uint16_t offset) {
  switch (offset) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      // The interrupt state can only change if there was data to take. (Likewise below: a read
      // that clears nothing leaves the identification as it was.)
      if (lsr_ & kLsrDataReady) {
        lsr_ &= static_cast<std::uint8_t>(~kLsrDataReady);
        ReadChangedState();
        UpdateInterrupt();
        if (far_end_ != nullptr) [[unlikely]]
          far_end_->ReceiverEmptied();
      }
      return rbr_;
    case kIer:
      if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_;
    case kIir:
      return ReadIir();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return ReadLsr();
    case kMsr:
      return ReadMsr();
    default:
      return scr_;
  }
}

void Uart16450::TakeThre() {
  // A higher source hides the transmitter-empty one and leaves it pending; only its own report
  // clears it.
  thre_pending_ = false;
  ReadChangedState();
  UpdateInterrupt();
}

std::uint8_t Uart16450::ReadLsr() {
  const std::uint8_t value = lsr_;
  if (lsr_ & kLsrErrors) {
    lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
    ReadChangedState();
    UpdateInterrupt();
  }
  return value;
}

std::uint8_t Uart16450::ReadMsr() {
  const std::uint8_t value = msr_;
  if (msr_ & kMsrDeltas) {
    msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
    ReadChangedState();
    UpdateInterrupt();
  }
  return value;
}

// ---- register writes ----

void Uart16450::WriteRegister(std::uint16_t offset, std::uint8_t value) {
  switch (offset) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        RecomputeFormat();
      } else {
        WriteThr(value);
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        RecomputeFormat();
      } else {
        WriteIer(value);
      }
      break;
    case kIir:
      // FIFO control: a 16450 has none; the 16550 variant turns its FIFOs on or off with bit 0.
      if (model_ == UartModel::Uart16550Fifo) fifos_enabled_ = (value & 0x01) != 0;
      break;
    case kLcr:
      WriteLcr(value);
      break;
    case kMcr:
      WriteMcr(value);
      break;
    case kLsr:
    case kMsr:
      break;  // status registers: writes are for factory test and change nothing here
    default:
      scr_ = value;
      break;
  }
}

void Uart16450::WriteThr(std::uint8_t value) {
  thr_ = value;
  lsr_ &= static_cast<std::uint8_t>(~(kLsrThre | kLsrTemt));
  // An idle transmitter takes the byte into its shift register at the next bit clock; a busy
  // one takes it when the frame going out ends, which is then no longer the last of a burst.
  if (!tsr_busy_ && !load_timer_.Armed()) load_timer_.ArmAfter(bit_time_);
  shift_timer_.set_punctual_lead(0);
  // The write clears a pending transmitter-empty interrupt. Mostly none is pending (the
  // identification read that reported it cleared it already), and the two status bits the
  // write clears are no interrupt source: then the interrupt state has not changed.
  if (thre_pending_) {
    thre_pending_ = false;
    UpdateInterrupt();
  }
}

void Uart16450::WriteIer(std::uint8_t value) {
  const std::uint8_t old = ier_;
  ier_ = value & kIerMask;
  // Enabling the transmitter-empty interrupt while the holding register is empty raises it
  // again, even if an identification read had already cleared it.
  if (!(old & kIerThre) && (ier_ & kIerThre) && (lsr_ & kLsrThre)) thre_pending_ = true;
  UpdateInterrupt();
}

void Uart16450::WriteLcr(std::uint8_t value) {
  lcr_ = value;
  RecomputeFormat();
  NotifyOutputs();
}

void Uart16450::WriteMcr(std::uint8_t value) {
  mcr_ = value & kMcrMask;
  LatchModemStatus(EffectiveInputs());
  NotifyOutputs();
  UpdateInterrupt();
}

// ---- transmitter ----

void Uart16450::LoadShifter() {
  // The transmitter was idle: a run of frames starts.
  run_frames_ = 0;
  run_start_ = load_timer_.When();
  StartShifting(load_timer_.When());
}

void Uart16450::StartShifting(Nanos start) {
  tsr_ = thr_;
  tsr_format_ = format_;
  tsr_frame_time_ = frame_time_;
  tsr_busy_ = true;
  lsr_ |= kLsrThre;
  thre_pending_ = true;
  shift_timer_.ArmAt(start + tsr_frame_time_);
  // Nothing waits behind this frame yet: if nothing comes, it ends a burst, and the far end's
  // host should see it on time. Unless a program relays a backlog through here: a long run of
  // frames that goes on well after its input has ended is what the program's ring held, and it
  // goes on as long as the ring holds bytes, which the UART cannot see; the host would wake up
  // for every frame of it. So is a run that has gone on without a break for kStreamRun, its
  // input coming in as fast as it goes out: a stream, whose frames a peer does not wait for one
  // by one. Their frames may be served as late as the host sleeps on, and the last of them
  // leaves that late at most. A relay that keeps up with a burst of input (its last frame out
  // follows the last in) and an answer of a line or so stay punctual.
  ++run_frames_;
  bool backlog = false;
  if (transmitter_follows_input()) {
    if (clock_.InputOnItsWay()) input_seen_at_ = start;
    backlog = (run_frames_ > kLongRunFrames &&
               start - input_seen_at_ > kBacklogAfterInput * tsr_frame_time_) ||
              start - run_start_ >= kStreamRun;
  }
  shift_timer_.set_punctual_lead(backlog ? 0 : PunctualLead(tsr_frame_time_));
  shift_timer_.set_slack(backlog ? kBacklogSlack : 0);
  UpdateInterrupt();
}

void Uart16450::ShiftDone() {
  Frame frame;
  frame.data = static_cast<std::uint8_t>(tsr_ & DataMask(tsr_format_.data_bits));
  frame.format = tsr_format_;
  tsr_busy_ = false;
  if (mcr_ & kMcrLoop) {
    Deliver(frame);
  } else if (!(lcr_ & kLcrBreak) && far_end_ != nullptr) {
    // While the line is held at space the far end sees a break, not the frame.
    far_end_->FrameSent(frame);
  }
  if (!(lsr_ & kLsrThre)) {
    // The next byte waited in the holding register and follows at once.
    StartShifting(shift_timer_.When());
  } else {
    lsr_ |= kLsrTemt;  // no interrupt source: the interrupt state stays as it is
  }
}

// ---- receiver ----

void Uart16450::ReceiveFrame(const Frame& frame) {
  if (mcr_ & kMcrLoop) return;  // the receiver listens to the transmitter in loopback
  Deliver(frame);
}

void Uart16450::Deliver(const Frame& frame) {
  std::uint8_t data;
  std::uint8_t errors = 0;
  if (frame.is_break) {
    // A break reads as a zero character with the break flag; its missing stop bit also shows
    // as a framing error.
    data = 0;
    errors = kLsrBreak | kLsrFramingError;
  } else if (!frame.bad_parity && !frame.bad_stop && frame.format == format_) {
    data = static_cast<std::uint8_t>(frame.data & DataMask(format_.data_bits));
  } else {
    data = Sample(frame, errors);
  }
  // A byte still unread is overwritten and lost: overrun.
  if (lsr_ & kLsrDataReady) errors |= kLsrOverrun;
  rbr_ = data;
  lsr_ |= static_cast<std::uint8_t>(kLsrDataReady | errors);
  UpdateInterrupt();
}

std::uint8_t Uart16450::Sample(const Frame& frame, std::uint8_t& errors) const {
  // Lay the sender's frame out as the bits that follow its start bit, then sample them where
  // this receiver's format places its data, parity and stop bits. The line idles at mark.
  const FrameFormat& tx = frame.format;
  bool bits[16];
  int n = 0;
  for (int i = 0; i < tx.data_bits; ++i) bits[n++] = ((frame.data >> i) & 1) != 0;
  if (tx.parity != Parity::None) {
    bits[n++] = ParityBit(static_cast<std::uint8_t>(frame.data & DataMask(tx.data_bits)), tx) !=
                frame.bad_parity;
  }
  bits[n++] = !frame.bad_stop;
  while (n < 16) bits[n++] = true;

  std::uint8_t data = 0;
  int k = 0;
  for (int i = 0; i < format_.data_bits; ++i) {
    if (bits[k++]) data = static_cast<std::uint8_t>(data | (1u << i));
  }
  if (format_.parity != Parity::None && bits[k++] != ParityBit(data, format_)) {
    errors |= kLsrParityError;
  }
  if (!bits[k]) errors |= kLsrFramingError;
  if (std::fabs(tx.baud - format_.baud) > kRateTolerance * format_.baud) {
    errors |= kLsrFramingError;
  }
  return data;
}

// ---- modem lines ----

void Uart16450::SetModemInputs(const ModemInputs& inputs) {
  pins_ = inputs;
  if (!(mcr_ & kMcrLoop)) LatchModemStatus(EffectiveInputs());
}

std::uint8_t Uart16450::EffectiveInputs() const {
  std::uint8_t s = 0;
  if (mcr_ & kMcrLoop) {
    // Loopback ties the outputs to the inputs inside the chip.
    if (mcr_ & kMcrRts) s |= kMsrCts;
    if (mcr_ & kMcrDtr) s |= kMsrDsr;
    if (mcr_ & kMcrOut1) s |= kMsrRi;
    if (mcr_ & kMcrOut2) s |= kMsrDcd;
  } else {
    if (pins_.cts) s |= kMsrCts;
    if (pins_.dsr) s |= kMsrDsr;
    if (pins_.ri) s |= kMsrRi;
    if (pins_.dcd) s |= kMsrDcd;
  }
  return s;
}

void Uart16450::LatchModemStatus(std::uint8_t now) {
  const std::uint8_t before = msr_ & 0xF0;
  const std::uint8_t changed = before ^ now;
  std::uint8_t deltas = 0;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((before & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTrailingRi;  // end of a ring only
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr_ = static_cast<std::uint8_t>(now | (msr_ & kMsrDeltas) | deltas);
  UpdateInterrupt();
}

ModemOutputs Uart16450::outputs() const {
  ModemOutputs o;
  if (mcr_ & kMcrLoop) return o;  // the output pins go inactive in loopback
  o.dtr = (mcr_ & kMcrDtr) != 0;
  o.rts = (mcr_ & kMcrRts) != 0;
  o.out1 = (mcr_ & kMcrOut1) != 0;
  o.line_break = (lcr_ & kLcrBreak) != 0;
  return o;
}

void Uart16450::NotifyOutputs() {
  const ModemOutputs now = outputs();
  if (now == last_outputs_) return;
  last_outputs_ = now;
  if (far_end_ != nullptr) far_end_->OutputsChanged(now);
}

// ---- derived state ----

void Uart16450::RecomputeFormat() {
  FrameFormat f;
  f.baud = kClockRate / (divisor_ == 0 ? 65536.0 : divisor_);
  f.data_bits = 5 + (lcr_ & kLcrWordLength);
  f.stop_bits = (lcr_ & kLcrTwoStop) ? 2 : 1;
  if (!(lcr_ & kLcrParityEnable)) {
    f.parity = Parity::None;
  } else if (lcr_ & kLcrStickParity) {
    f.parity = (lcr_ & kLcrEvenParity) ? Parity::Space : Parity::Mark;
  } else {
    f.parity = (lcr_ & kLcrEvenParity) ? Parity::Even : Parity::Odd;
  }
  if (f == format_ && frame_time_ != 0) return;
  format_ = f;
  frame_time_ = format_.FrameTime();
  bit_time_ = format_.BitTime();
  if (far_end_ != nullptr) far_end_->FormatChanged(format_);
}

void Uart16450::UpdateInterrupt() {
  // The pending sources as their enable bits, so that one AND with IER leaves the ones that
  // may interrupt, and the priority table names the first of them.
  const unsigned pending = kLineStatusSources[lsr_ & (kLsrDataReady | kLsrErrors)] |
                           (thre_pending_ ? kIerThre : 0u) |
                           ((msr_ & kMsrDeltas) != 0 ? kIerModemStatus : 0u);
  iir_ = kIdentification[ier_ & pending];
  // OUT2 gates the output onto the IRQ line; loopback holds the OUT2 pin inactive.
  const bool line = iir_ != kIirNone && (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  if (line != line_) {
    line_ = line;
    pic_.SetSource(irq_, irq_source_, line);
  }
}

Uart16450::Registers Uart16450::registers() const {
  return Registers{rbr_, thr_, ier_, iir_, lcr_, mcr_, lsr_, msr_, scr_, divisor_};
}

}  // namespace pc
