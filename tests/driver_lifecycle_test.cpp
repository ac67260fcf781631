// Start-up and exit: the defaults after InitDriver with no hardware touched, the exit hook
// chained and handed on, ports closed 1 to 4 in turn, and every way out of a program (its end,
// a Ctrl-Break, the interrupt signal) closing a port that was left open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/hardware.h"
#include "platform/runtime/runtime.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "support/driver_fixture.h"
#include "support/scripted_peer.h"

namespace {

using serial::IrqSlotTable;
using serial::PortTable;
using support::DriverTest;

// The hook is a plain function pointer with no state of its own, so the count has to live in a
// global. It outlasts a test, so a test that reads it must set it to zero first.
constinit int g_previous_hook_calls = 0;
void PreviousHook() { ++g_previous_hook_calls; }

class DriverLifecycleTest : public DriverTest {};

// Two ports are still open when InitDriver runs. It must overwrite their records without closing
// them, since a close would write to the UART and show up in the trace.
TEST_F(DriverLifecycleTest, InitDriverPutsEveryDefaultInPlaceWithoutTouchingHardware) {
  // Leave the tables as a previous program run might have.
  ASSERT_TRUE(serial::OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(serial::OpenPort(2, 57600, 8, 1, 'N'));
  // Each value set here, and PortError below, differs from the default checked later, so a field
  // that InitDriver skipped would fail. The tables are indexed by port number, from 1.
  for (std::uint16_t n = 1; n <= 4; ++n) {
    PortTable[n].XonXoffIn = true;
    PortTable[n].RtsFlow = false;
    PortTable[n].RxSize = 99;
    PortTable[n].LineStatus = 0x80;
    PortTable[n].PendingCtl = serial::XOFF;
    IrqSlotTable[n].Next = 3;
  }
  serial::PortError = 7;
  // Tracing starts only now, so the I/O of the two OpenPort calls is not counted against
  // InitDriver.
  StartTrace();
  serial::InitDriver();
  EXPECT_TRUE(Events().empty());

  struct Hardware {
    std::uint16_t base;
    std::uint8_t irq, vector;
  };
  // The vector is the IRQ plus 8: IRQ 4 gives 0Ch and IRQ 3 gives 0Bh. Ports 1 and 3 share IRQ 4,
  // ports 2 and 4 share IRQ 3.
  const Hardware expected[] = {
      {0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};
  for (std::uint16_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE("port " + std::to_string(n));
    const serial::PortRecord& p = PortTable[n];
    EXPECT_FALSE(p.IsOpen);
    EXPECT_EQ(p.Slot, 0);
    EXPECT_EQ(p.Base, expected[n - 1].base);
    EXPECT_EQ(p.Irq, expected[n - 1].irq);
    EXPECT_EQ(p.Vector, expected[n - 1].vector);
    EXPECT_EQ(p.LineStatus, 0);
    EXPECT_EQ(p.ModemStatus, 0);
    EXPECT_FALSE(p.XonXoffOut);
    EXPECT_FALSE(p.CtsFlow);
    EXPECT_FALSE(p.DsrFlow);
    EXPECT_FALSE(p.DcdFlow);
    EXPECT_FALSE(p.XonXoffIn);
    EXPECT_TRUE(p.RtsFlow);
    EXPECT_FALSE(p.DtrFlow);
    EXPECT_TRUE(p.KeepXonXoff);
    EXPECT_TRUE(p.TxEnabled);
    EXPECT_TRUE(p.RxFlowing);
    EXPECT_FALSE(p.XoffReceived);
    EXPECT_FALSE(p.CtsHold);
    EXPECT_FALSE(p.DsrHold);
    EXPECT_FALSE(p.DcdHold);
    EXPECT_TRUE(p.TxIdle);
    EXPECT_EQ(p.PendingCtl, 0);
    EXPECT_EQ(p.ErrorProc, nullptr);
    EXPECT_EQ(p.ModemProc, nullptr);
    EXPECT_EQ(p.RxBuf, nullptr);
    EXPECT_EQ(p.RxSize, 2048);
    EXPECT_EQ(p.RxHead, 0);
    EXPECT_EQ(p.RxTail, 0);
    EXPECT_EQ(p.TxBuf, nullptr);
    EXPECT_EQ(p.TxSize, 2048);
    EXPECT_EQ(p.TxHead, 0);
    EXPECT_EQ(p.TxTail, 0);
    EXPECT_TRUE(p.RxOwned);
    EXPECT_TRUE(p.TxOwned);
    const serial::IrqSlot& s = IrqSlotTable[n];
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(s.Vector, 0);
    EXPECT_EQ(s.OldVector, nullptr);
    EXPECT_EQ(s.Next, 1);
  }
  EXPECT_EQ(serial::PortError, 0);
}

TEST_F(DriverLifecycleTest, TheExitHookIsChainedAndHandedOn) {
  // The hook must be in place before InitDriver, which saves the current hook in PrevExitHook and
  // then installs DriverExit.
  rt::SetExitHook(&PreviousHook);
  serial::InitDriver();
  EXPECT_EQ(rt::CurrentExitHook(), &serial::DriverExit);
  EXPECT_EQ(serial::PrevExitHook, &PreviousHook);
  StartTrace();
  serial::DriverExit();
  EXPECT_TRUE(Events().empty()) << "no port open: no I/O";
  // Handing on means that the saved hook is the current one again. That it then really runs is
  // checked in ProgramEndTest.
  EXPECT_EQ(rt::CurrentExitHook(), &PreviousHook);
}

TEST_F(DriverLifecycleTest, DriverExitClosesPortsOneToFourInTurn) {
  // Opened as 3, 1, 4 so that closing in the order 1, 3, 4 can only come from the port numbers.
  // Port 2 stays closed and must cause no I/O.
  ASSERT_TRUE(serial::OpenPort(3, 57600, 8, 1, 'N'));
  ASSERT_TRUE(serial::OpenPort(1, 57600, 8, 1, 'N'));
  ASSERT_TRUE(serial::OpenPort(4, 57600, 8, 1, 'N'));
  Run(pc::Microseconds(200));
  StartTrace();
  // A set bit in the mask at port 21h disables that IRQ. Closing port 1 leaves the mask alone
  // because port 3 still uses IRQ 4; port 3 then sets bit 4 (A0h to B0h), and port 4 sets bit 3
  // (B0h to B8h).
  serial::DriverExit();
  // Each port's interrupts off, then its lines; the shared vector's IRQ masked only when its
  // last port (3, then 4) has gone.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "out 3F9 00", "out 3FC 00",                             // port 1
                          "out 3E9 00", "out 3EC 00", "in 021 A0", "out 021 B0",  // port 3: IRQ 4
                          "out 2E9 00", "out 2EC 00", "in 021 B0", "out 021 B8",  // port 4: IRQ 3
                      }));
  for (std::uint16_t n = 1; n <= 4; ++n) EXPECT_FALSE(PortTable[n].IsOpen);
  EXPECT_EQ(machine.cpu().vector(0x0B), &pc::SystemIrqHandler);
  EXPECT_EQ(machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  // The receive and transmit buffers of all three ports have gone back to the heap.
  EXPECT_EQ(runtime.heap().block_count(), 0u);
}

TEST_F(DriverLifecycleTest, AfterTheApplicationClosedItsPortDriverExitFindsNothingOpen) {
  ASSERT_TRUE(serial::OpenPort(1, 57600, 8, 1, 'N'));
  serial::ClosePort(1);
  StartTrace();
  serial::DriverExit();
  EXPECT_TRUE(Events().empty());
}

// Whole programs on the runtime: start-up runs InitDriver, the main program opens port 1 and
// queues a greeting, and then ends one way or another without closing the port.
enum class Ending { MainReturns, EndProgram, CtrlBreak, BreakSignal };

struct EndingCase {
  const char* name;
  Ending ending;
  int exit_code;
};

// The main program takes no arguments, so the test passes it the case through these two globals.
// g_runtime does not own the runtime, which is a local of the test, and is valid only while
// RunProgram runs.
constinit Ending g_ending = Ending::MainReturns;
constinit rt::Runtime* g_runtime = nullptr;

void ProgramThatLeavesPort1Open() {
  // Exit code 3 is expected by none of the cases, so a failed open cannot pass for one of the
  // endings.
  if (!serial::OpenPort(1, 57600, 8, 1, 'N')) rt::EndProgram(3);
  for (char ch : std::string("bye")) serial::SendChar(1, static_cast<std::uint8_t>(ch));
  switch (g_ending) {
    case Ending::MainReturns:
      return;
    case Ending::EndProgram:
      // There is no break because EndProgram does not return; otherwise control would fall into
      // the next case.
      rt::EndProgram(4);
    case Ending::CtrlBreak:
      g_runtime->CtrlBreak();
      // The loop has no exit of its own: unless the break ends the program, the test hangs.
      for (;;) {
        rt::WriteText("tick");
        rt::DelayMs(10);
      }
    case Ending::BreakSignal:
      g_runtime->BreakSignal(false);
      // Here nothing is written to the console, so the signal has to take effect during a plain
      // delay.
      for (;;) rt::DelayMs(10);
  }
}

class ProgramEndTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ProgramEndTest, EveryWayOutClosesThePortAndGivesVector0CBack) {
  pc::Machine machine;
  rt::Runtime runtime(machine);
  support::ScriptedPeer peer(machine, 1);
  g_ending = GetParam().ending;
  g_runtime = &runtime;
  g_previous_hook_calls = 0;
  // Set before RunProgram, whose start-up list runs InitDriver, so that the driver chains to this
  // hook.
  rt::SetExitHook(&PreviousHook);
  const int code = rt::RunProgram(runtime, {&serial::InitDriver}, &ProgramThatLeavesPort1Open);
  g_runtime = nullptr;

  EXPECT_EQ(code, GetParam().exit_code);
  EXPECT_FALSE(PortTable[1].IsOpen);
  EXPECT_EQ(machine.cpu().vector(0x0C), &pc::SystemIrqHandler);
  // Bits 3 and 4 are both set in B8h, so IRQ 3 and IRQ 4 are masked again.
  EXPECT_EQ(machine.pic().imr(), 0xB8);
  EXPECT_EQ(machine.uart(1)->registers().ier, 0x00);
  EXPECT_EQ(machine.uart(1)->registers().mcr, 0x00);
  EXPECT_EQ(runtime.heap().block_count(), 0u);
  EXPECT_EQ(g_previous_hook_calls, 1) << "the hook installed before the driver's runs after it";
  // Three characters of 10 bits at 57600 bit/s take about 0.52 ms, so 2 ms of virtual time is
  // enough for the last of them to reach the peer.
  machine.WaitUntil(machine.clock().Now() + pc::Milliseconds(2));
  EXPECT_EQ(peer.received_bytes(), "bye") << "what was queued was drained first";
}

// 0 is a plain return, 4 is the argument given to EndProgram, and both kinds of break give 255.
// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndTest,
                         ::testing::Values(EndingCase{"main_returns", Ending::MainReturns, 0},
                                           EndingCase{"end_program", Ending::EndProgram, 4},
                                           EndingCase{"ctrl_break", Ending::CtrlBreak, 255},
                                           EndingCase{"break_signal", Ending::BreakSignal, 255}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
