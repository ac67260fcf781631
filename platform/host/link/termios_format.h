// A UART's programmed format as the termios of a real serial device.
//
// The driver programs a divisor and a line control byte; the UART model turns them into a
// FrameFormat (rate 115200 / divisor, 5 to 8 data bits, parity, 1 or 2 stop bits). A serial
// device path carries the line on a real port, so the same format must become that port's
// termios:
//
//   rate        the standard termios speed nearest to it (all the usual PC rates, 50 to
//               115200, are exact; 7200, 14400 and 28800 have no termios speed and get the
//               nearest one)
//   data bits   CS5 to CS8
//   stop bits   CSTOPB for 2 (which the UART sends as 1.5 with 5 data bits; a port cannot)
//   parity      none: PARENB off; odd: PARENB PARODD; even: PARENB; mark: PARENB PARODD CMSPAR;
//               space: PARENB CMSPAR (stick parity, as line control bit 5 asks for)
//
// Raw mode around it: no input or output processing, no echo, no signals, no software flow
// control, no hardware flow control by the kernel (the driver does its own with RTS), CLOCAL so
// that DCD does not hang the port up (the UART reports DCD, it does not act on it), and error
// marking: INPCK and PARMRK with IGNPAR, IGNBRK, BRKINT and ISTRIP off, so that parity and
// framing errors and breaks arrive as the sequences ParmrkDecoder reads.
#pragma once

#include <termios.h>

#include "platform/pc/line.h"

namespace host {

struct TermiosSpeed {
  speed_t code;  // B50 ... B115200
  double rate;   // bit/s
};

// The termios speed nearest to `baud` (by ratio).
TermiosSpeed NearestSpeed(double baud);

// `original` turned into the raw, error-marking modes of a serial line (speed and frame
// untouched).
termios RawLineModes(const termios& original);

// `modes` with the speed and frame of `format`. A rate that is not a positive number leaves the
// speed as it was.
termios WithFormat(const termios& modes, const pc::FrameFormat& format);

}  // namespace host
