// The serial port driver's public calls: an interrupt-driven driver for up to four 8250/16450
// UARTs, with a receive and a transmit ring per port, hardware and software flow control in both
// directions, interrupt lines shared between ports, and per-port callbacks.
//
// An application opens a port with OpenPort, moves bytes with SendChar, CharReady and ReadChar
// (and drops what it no longer wants sent with DiscardOutput), and closes it with ClosePort. Before
// opening it may change a port's settings in PortTable (port_table.h), put its own ring buffers
// there, and set the callbacks. Outcomes are values: OpenPort returns false and leaves a code in
// PortError; per-port events land in the record's LineStatus and, when set, in a call of its
// ErrorProc. Nothing here ends the program.
//
// InitDriver runs once at program start, before the application, and chains DriverExit into the
// runtime's exit hooks, so that every port still open is closed however the program ends.
//
// All calls belong to the main line. Port numbers are 1 to 4; a call given another number, or
// a byte-transfer call on a port that is not open, does nothing and gives false where it has a
// result.
#pragma once

#include <cstdint>

#include "serial/port_table.h"

namespace serial {

// Opens `Port` at `Baud` bit/s (50..115200) with `DataBits` (5..8), `StopBits` (1 or 2) and
// `Parity`: N none, O odd, E even, 1 mark, 0 space, in either case. A port that is open is
// closed first. True when the port is open; PortError holds the outcome either way.
bool OpenPort(std::uint16_t Port, std::int32_t Baud, std::uint16_t DataBits, std::uint16_t StopBits,
              char Parity);

// Drains the transmit ring (giving up after a second without progress), silences the UART,
// leaves the interrupt slot and frees the rings the driver allocated. Nothing for a closed port.
void ClosePort(std::uint16_t Port);

// Hands one byte to the port: straight to an idle transmitter, else into the transmit ring,
// waiting up to a second for room. False when it timed out and dropped the byte.
bool SendChar(std::uint16_t Port, std::uint8_t Ch);
// True when a received byte waits.
bool CharReady(std::uint16_t Port);
// Takes the oldest received byte into `Ch`; false, with `Ch` unchanged, when there is none.
bool ReadChar(std::uint16_t Port, std::uint8_t& Ch);
// Drops every byte waiting in the transmit ring; what the UART holds already still leaves, and
// so does a pending XON or XOFF. Nothing for a port that is not open.
void DiscardOutput(std::uint16_t Port);

// Raise (true) or drop (false) one modem control line of the UART at the port's Base.
void SetDTR(std::uint16_t Port, bool On);
void SetRTS(std::uint16_t Port, bool On);
// Raises or drops the UART's OUT1 likewise: an output that a PC card leaves unwired, which a
// link that carries modem lines in band may give its far end (ip232: the modem's RI).
void SetOUT1(std::uint16_t Port, bool On);

// Start-up: every port closed with its defaults, every slot free, PortError 0, DriverExit
// chained into the exit hooks. Touches no hardware.
void InitDriver();
// The exit hook: closes ports 1 to 4 in turn, then makes the hook found at start-up current.
void DriverExit();

}  // namespace serial
