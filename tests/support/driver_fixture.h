// What the driver's tests share: a fresh emulated PC and runtime with the driver initialised,
// a log of the per-port callbacks, and readers of the bus trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"
#include "serial/driver.h"

namespace support {

// One call of ErrorProc or ModemProc, with what the callback could see at that moment.
struct CallbackCall {
  char kind;  // 'E' ErrorProc, 'M' ModemProc
  std::uint16_t port;
  std::uint8_t line_status;  // the port's LineStatus
  std::uint8_t modem_status;
  bool tx_enabled;
  bool cts_hold;
  int interrupt_depth;  // 0: the main line
  pc::Nanos time;
};

// Every callback call, in order. The callbacks are plain functions, so they find the log
// through a pointer that the fixture sets.
struct CallbackLog {
  std::vector<CallbackCall> calls;
  int Count(char kind, std::uint16_t port) const;
  int Count(char kind) const;
};
void RecordError(std::uint16_t port);
void RecordModem(std::uint16_t port);
void SetCallbackLog(CallbackLog* log);

// A machine and runtime with the driver initialised on them.
struct Rig {
  explicit Rig(const pc::MachineConfig& machine_config = {},
               const rt::RuntimeConfig& runtime_config = {});
  pc::Machine machine;
  rt::Runtime runtime;
};

// The usual fixture: the default machine (16450s at COM1 to COM4), a 64 KiB heap, the driver
// initialised, and the callback log in place.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest();
  ~DriverTest() override;

  // Lets `ns` of virtual time pass on the main line, interrupts served.
  void Run(pc::Nanos ns);
  // Starts recording the bus afresh.
  void StartTrace();
  // The bus events recorded so far, without their times: "out 3FB 80", "in 3FA 01", "int 0C".
  std::vector<std::string> Events();
  // Installs both callbacks of `port` that record into `log`.
  void LogCallbacks(std::uint16_t port);

  pc::Machine machine;
  rt::Runtime runtime{machine};
  CallbackLog log;
};

// The trace lines without their times.
std::vector<std::string> Untimed(const std::vector<std::string>& lines);
// Accesses to ports base..base+7 only.
std::vector<std::string> OnUart(const std::vector<std::string>& events, std::uint16_t base);
// The events of each interrupt: from an "int" line to the end-of-interrupt write that closes it.
std::vector<std::vector<std::string>> Interrupts(const std::vector<std::string>& events);
// In one interrupt's events, the port numbers whose identification register was read, in the
// order of their first pass (each visit counted once).
std::vector<std::uint16_t> FirstPassOrder(const std::vector<std::string>& interrupt,
                                          std::size_t members);

// The port number whose UART has its identification register at `port`, or 0.
std::uint16_t PortOfIir(std::uint16_t iir_address);

}  // namespace support
