// A serial device path, played by a pty slave (a terminal with termios and error marking of its
// own; the test holds the master): opened exclusively, its termios following the UART's format
// whenever the driver changes it, a real FFh told from an error mark, the modem lines of a port
// that has none, a device that goes away, and the reasons given when a path cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/serial_device_transport.h"
#include "platform/host/poller.h"
#include "support/host_peer.h"
#include "support/pty_pair.h"
#include "support/real_time_machine.h"
#include "support/terminal_modes.h"
#include "support/uart_bench.h"

namespace {

using pc::Uart16450;

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : machine(support::RealTimeConfig()), poller(machine.clock()), bench(machine) {
    machine.set_host_waiter(&poller);
    pair.CloseSlave();
  }
  ~DeviceTest() override { machine.set_host_waiter(nullptr); }
  void Open() {
    host::LinkResult opened =
        host::OpenLink(host::SerialDeviceTransport::Open(pair.slave_path()), 1);
    ASSERT_EQ(opened.error, "");
    link = std::move(opened.link);
    attachment = link->Attach(machine, 1, poller);
  }
  // The slave's termios, read through the master (which reports the pair's).
  termios DeviceModes() { return support::Modes(pair.master()); }

  support::PtyPair pair;
  pc::Machine machine;
  host::Poller poller;
  support::UartBench bench;
  std::unique_ptr<host::Link> link;
  host::Link::Attached attachment;
};

TEST_F(DeviceTest, TheDeviceIsRawWithErrorMarkingWhileOpen) {
  Open();
  const termios t = DeviceModes();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
  EXPECT_EQ(t.c_iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT | ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
}

TEST_F(DeviceTest, TheOriginalModesComeBackWhenTheLinkGoes) {
  const termios before = DeviceModes();
  Open();
  link.reset();
  const termios after = DeviceModes();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(DeviceTest, SpeedAndFrameFollowEachProgrammingOfTheUart) {
  Open();
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t frame;
  };
  const Case cases[] = {
      {2, 0x03, B57600, CS8},
      {48, 0x1A, B2400, CS7 | PARENB},                    // 7E1
      {12, 0x0F, B9600, CS8 | CSTOPB | PARENB | PARODD},  // 8O2
      {384, 0x2B, B300, CS8 | PARENB | PARODD | CMSPAR},  // 8M1
      {1, 0x03, B115200, CS8},
  };
  auto& device = static_cast<host::SerialDeviceTransport&>(link->transport());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    bench.Program(c.divisor, c.lcr);
    const termios& applied = device.applied_modes();
    EXPECT_EQ(cfgetospeed(&applied), c.speed);
    EXPECT_EQ(applied.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.frame);
    // The device took them (a pty keeps its speed and stop bits; its size and parity are fixed).
    const termios t = DeviceModes();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.frame & CSTOPB);
  }
}

TEST_F(DeviceTest, ARealFfIsToldFromAnErrorMark) {
  Open();
  bench.Program();
  bench.SetModemControl(Uart16450::kMcrDtr | Uart16450::kMcrRts);
  support::Peer peer(dup(pair.master()));
  // The device's line discipline doubles the FFh; the link must give the UART one.
  peer.Write(
      "\xFF"
      "A\xFF\xFF");
  EXPECT_EQ(bench.Receive(4),
            "\xFF"
            "A\xFF\xFF");
  EXPECT_EQ(bench.line_errors(), 0);
}

TEST_F(DeviceTest, APortWithoutModemLinesCountsAsAStrappedCable) {
  Open();
  const std::uint8_t up = Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrDcd;
  EXPECT_TRUE(bench.WaitModemStatus(up | Uart16450::kMsrRi, up));
}

TEST_F(DeviceTest, ADeviceThatGoesAwayDropsTheLinesAndTheProgramGoesOn) {
  Open();
  const std::uint8_t up = Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrDcd;
  ASSERT_TRUE(bench.WaitModemStatus(up, up));
  bench.Program();
  bench.SetModemControl(Uart16450::kMcrDtr | Uart16450::kMcrRts);
  pair.CloseMaster();  // the adapter is pulled out
  EXPECT_TRUE(bench.WaitModemStatus(up, 0));
  EXPECT_FALSE(link->up());
  bench.Send("OK\r\n");
  support::RunFor(machine, 100);
  EXPECT_TRUE(link->attached());
}

// The far end says several lines and goes (its side of the pty closed, as an adapter pulled
// out) while the link is still handing them to the UART, and the answer to the first finds it
// gone. Whatever the link had taken is heard to the end, and only then is the line seen gone.
// (What the link had not yet taken is beyond its reach: the kernel discards a terminal's
// unread input when its far end hangs up.)
TEST_F(DeviceTest, WhatTheFarEndSaidBeforeItWentIsHeardToTheEnd) {
  Open();
  bench.Program();
  bench.SetModemControl(Uart16450::kMcrDtr | Uart16450::kMcrRts);
  const std::uint8_t up = Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrDcd;
  {
    support::Peer far_end(dup(pair.master()));
    pair.CloseMaster();
    far_end.Write("AT\rAT\rATDT1\r");
    EXPECT_EQ(bench.Receive(3), "AT\r");  // the link has read what the far end said
  }
  bench.Send("OK\r\n");
  EXPECT_EQ(bench.Receive(9), "AT\rATDT1\r");
  EXPECT_TRUE(bench.WaitModemStatus(up, 0));
  EXPECT_FALSE(link->up());
}

TEST_F(DeviceTest, APtySlaveThatWentAwayIsNotOpenedAgainUnderItsRecycledNumber) {
  Open();
  const std::string path = pair.slave_path();
  pair.CloseMaster();
  ASSERT_TRUE(support::RunUntil(machine, [&] { return !link->up(); }));
  // The next pseudo-terminal anyone opens is likely to get the same number: somebody's shell.
  support::PtyPair next;
  termios before{};
  ASSERT_EQ(tcgetattr(next.slave(), &before), 0);
  support::RunFor(machine, 1000);  // past the first few tries a reopening link would make
  termios after{};
  ASSERT_EQ(tcgetattr(next.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << next.slave_path() << " after " << path;
  EXPECT_FALSE(link->up());
}

TEST_F(DeviceTest, ADeviceHeldByAnotherProgramIsRefused) {
  Open();
  const host::LinkResult second =
      host::OpenLink(host::SerialDeviceTransport::Open(pair.slave_path()), 2);
  EXPECT_FALSE(second.link);
  EXPECT_EQ(second.error, pair.slave_path() + ": in use by another program");
}

TEST(SerialDevicePath, APathThatCannotBeOpenedGivesItsReason) {
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"/dev/ttyNOSUCHDEVICE", "/dev/ttyNOSUCHDEVICE: No such file or directory"},
      {"/dev/null", "/dev/null: not a serial device"},
      {"/proc/self/status", "/proc/self/status: not a serial device"},
      {"/nonexistent/dir/tty", "/nonexistent/dir/tty: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const host::LinkResult r = host::OpenLink(host::SerialDeviceTransport::Open(c.path), 1);
    EXPECT_FALSE(r.link);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
