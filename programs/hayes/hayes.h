// The Hayes modem program: the PC as a modem between a computer on one serial port and a
// telephone line on another (COM1 and COM2 unless told otherwise), the line being the exchange
// of the emulated PC's host; what the exchange says on the line, and how the modem reads it, is
// in exchange_progress.h.
//
// Written as a DOS modem program would be, on the serial driver and the runtime services alone.
// The computer dials with ATD, answers with ATA or S0, goes back to command mode with +++ and
// hangs up with ATH, and the modem answers with Hayes' result codes; its settings are the
// S-registers and the commands of command_table.h, saved with &W in the runtime's profile
// store. The console shows the command dialogue and a line per event of a call. A key press
// hangs up and ends the program: 3000 ms later the ports are closed.
//
// The PC may have more than one modem, each on a pair of ports of its own, with its own settings
// and saved profile; the console's lines then name the modem they are of by its ports.
#pragma once

#include <cstdint>
#include <span>

#include "platform/runtime/services.h"
#include "programs/hayes/port_pair.h"

namespace hayes {

// How the modem is wired into the PC: the pair of ports it runs on and the computer's rate.
struct Wiring {
  Wiring() = default;
  explicit Wiring(std::int32_t computer_speed, PortPair pair = {})
      : speed(computer_speed), ports(pair) {}

  std::int32_t speed = 57600;  // the computer's port's rate, 300..115200
  PortPair ports;              // COM1 the computer, COM2 the line, unless told otherwise
};
// The name the tests' session knows Wiring by.
using Settings = Wiring;

// Runs the whole program on `runtime`: the driver's start-up, then the modem on `wiring`'s
// ports; returns the exit code (0 after a key, 1 when a port cannot be opened, 255 after a user
// break). The saved profile is the runtime's profile store (RuntimeConfig::profile_store; none:
// &W gives ERROR). A modem on another pair: RunHayes(runtime, Wiring(57600, {3, 4})).
int RunHayes(rt::Runtime& runtime, const Wiring& wiring);
// The same with a modem on each of `wirings`, all served by one loop. Each has a saved profile of
// its own, the runtime's profile store by its place in `wirings` (the first the first); with
// more than one, each line of the console begins with its modem's ports ("COM3/COM4: ").
int RunHayesModems(rt::Runtime& runtime, std::span<const Wiring> wirings);

}  // namespace hayes
