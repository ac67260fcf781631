// The Hayes modem program: the PC as a modem between a computer on COM1 and a telephone line on
// COM2, the line being the exchange of the emulated PC's host (EXCHANGE_CONTRACT in the
// exchange's link describes it word for word).
//
// Written as a DOS modem program would be, on the serial driver and the runtime services alone.
// The computer dials with ATD, answers with ATA or S0, goes back to command mode with +++ and
// hangs up with ATH, and the modem answers with Hayes' result codes; its settings are the
// S-registers and the commands of command_table.h, saved with &W in the runtime's profile
// store. The console shows the command dialogue and a line per event of a call. A key press
// hangs up and ends the program: 3000 ms later the ports are closed.
#pragma once

#include <cstdint>

#include "platform/runtime/services.h"

namespace hayes {

struct Settings {
  std::int32_t speed = 57600;  // COM1's rate, 300..115200
};

// Runs the whole program on `runtime`: the driver's start-up, then the modem; returns the exit
// code (0 after a key, 1 when a port cannot be opened, 255 after a user break). The saved
// profile is the runtime's profile store (RuntimeConfig::profile_store; none: &W gives ERROR).
int RunHayes(rt::Runtime& runtime, const Settings& settings);

}  // namespace hayes
