// The modem responder: opens COM1 at 57600 8N1 and answers the lines the peer sends as a modem
// answers AT commands, "CONNECT" to a dial command (a line containing "ATD") and "OK" to any
// other line containing "AT", each followed by CR LF. What arrives is echoed to the console in
// dark grey, every reply in light cyan. A key press ends the dialogue: the program waits
// 3000 ms, so that replies still queued leave the port, closes the port and says so.
//
// Nothing received is ever sent back: the only bytes the responder sends are its replies.
#pragma once

#include <cstdint>

#include "platform/runtime/services.h"

namespace responder {

// The last line received, without the CR or LF that ended it, or the end marker.
extern rt::Text Line;

// Collects one line from `Port` into `line` (the global `Line` in the main program), echoing
// it; a key press puts the end marker "ExiT" there instead and leaves the key unread.
void ReadLine(std::uint8_t Port, rt::Text& line);
// Sends `Text` byte by byte, then echoes it in one console write.
void SendReply(std::uint8_t Port, rt::Text Text);
// The main program.
void ResponderMain();

// Runs the whole program on `runtime`: the driver's start-up, then the main program; returns
// the exit code (0, or 255 after a user break).
int RunResponder(rt::Runtime& runtime);

}  // namespace responder
