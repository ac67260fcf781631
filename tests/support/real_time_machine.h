// A machine on the host's monotonic clock, for the tests of the host side, which wait on real
// descriptors: its configuration, and a fixture that pairs it with a poller.
#pragma once

#include <gtest/gtest.h>

#include "platform/host/poller.h"
#include "platform/pc/machine.h"

namespace support {

inline pc::MachineConfig RealTimeConfig() {
  pc::MachineConfig c;
  c.mode = pc::Clock::Mode::RealTime;
  return c;
}

// The poller is not the machine's host waiter unless a test makes it so.
class RealTimeMachineTest : public ::testing::Test {
 protected:
  RealTimeMachineTest() : machine(RealTimeConfig()), poller(machine.clock()) {}
  pc::Machine machine;
  host::Poller poller;
};

}  // namespace support
