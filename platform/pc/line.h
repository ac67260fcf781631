// What travels on a serial line between a UART and whatever is at the line's far end.
//
// A frame is one character as it crosses the wire: its data bits, the format it was sent with
// (rate, data bits, parity, stop bits) and whether the sender spoiled it on purpose (a wrong
// parity bit, a stop bit sent as space). A break is the line held at space for longer than a
// frame. Frames are handed over at the moment their last stop bit ends.
//
// A LineEnd is the far end as a UART sees it: the UART hands it each frame it finishes sending
// and tells it whenever its modem outputs change. The far end drives the UART's inputs through
// the UART's own calls (ReceiveFrame, SetModemInputs). The scripted test peer and the host links
// are line ends; the UART never knows which.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/clock.h"

namespace pc {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

struct FrameFormat {
  double baud = 115200.0;  // bit/s
  int data_bits = 8;       // 5 to 8
  Parity parity = Parity::None;
  int stop_bits = 1;  // 1 or 2 (2 means 1.5 with 5 data bits, as the UART sends it)

  // Start bit + data + parity + stop, in bit times (1.5 stop bits counts as 1.5).
  double Bits() const;
  Nanos FrameTime() const;
  Nanos BitTime() const;
  // "57600 8N1"
  std::string Name() const;
  bool operator==(const FrameFormat&) const = default;
};

// The parity bit a sender puts after `data` (already cut to the format's data bits).
bool ParityBit(std::uint8_t data, const FrameFormat& format);

struct Frame {
  std::uint8_t data = 0;
  FrameFormat format;
  bool bad_parity = false;  // the sender inverted the parity bit
  bool bad_stop = false;    // the sender sent the stop bit as space
  bool is_break = false;    // the line was held at space for at least a whole frame
};

// The UART's outputs as the far end sees them: true means asserted (on).
struct ModemOutputs {
  bool dtr = false;
  bool rts = false;
  bool line_break = false;  // the transmitter holds the line at space (line control bit 6)
  // OUT1, the output a PC card leaves unwired: a link that reports lines in band (ip232) gives
  // it to the far end as the RI of a modem.
  bool out1 = false;
  bool operator==(const ModemOutputs&) const = default;
};

// The UART's modem inputs as the far end drives them: true means asserted (on).
struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

class LineEnd {
 public:
  virtual ~LineEnd() = default;
  // The UART finished sending `frame` (its stop bits have just ended).
  virtual void FrameSent(const Frame& frame) = 0;
  // The UART's DTR, RTS or break changed.
  virtual void OutputsChanged(const ModemOutputs& outputs) = 0;
  // The UART's divisor or line control changed (a host serial device follows it).
  virtual void FormatChanged(const FrameFormat& /*format*/) {}
  // Software took the received byte out of the receive buffer, so a new frame no longer
  // overruns it. A wire knows nothing of this; a host link, which holds what it has read,
  // uses it to hand the next frame over only when it cannot be lost.
  virtual void ReceiverEmptied() {}
};

}  // namespace pc
