// The ip232 link's own concerns, in virtual time with a scripted emulator on loopback: the
// emulator is told the UART's DTR and OUT1 as DCD and RI at once and at every change, behind
// the frames that ended before it; its DTR reaches the UART as DSR and DCD behind the bytes it
// sent before, also when the message is cut by the ends of reads; a data FFh crosses both
// ways; it is held off as any peer is; and the next emulator is told the lines as it comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/open_link.h"
#include "platform/host/link/ip232_listen_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/poller.h"
#include "support/ip232_emulator.h"
#include "support/uart_bench.h"

namespace {

using pc::Nanos;
using namespace std::string_literals;
using pc::Uart16450;

constexpr std::uint8_t kDtrRts = Uart16450::kMcrDtr | Uart16450::kMcrRts;
constexpr std::uint8_t kDsrDcd = Uart16450::kMsrDsr | Uart16450::kMsrDcd;
constexpr std::uint8_t kAllInputs =
    Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrRi | Uart16450::kMsrDcd;

class Ip232Test : public ::testing::Test {
 protected:
  Ip232Test() : poller(machine.clock()), bench(machine) {
    host::LinkResult opened = host::OpenLink(host::Ip232ListenTransport::Open("", 0), 1);
    EXPECT_EQ(opened.error, "");
    link = std::move(opened.link);
    if (link) attachment = link->Attach(machine, 1, poller);
    bench.Program();  // 9600 8N1: a frame is 1.04 ms
    bench.SetModemControl(kDtrRts);
  }
  std::uint16_t port() {
    return static_cast<host::Ip232ListenTransport&>(link->transport()).port();
  }
  // `ms` of virtual time, with the descriptors looked at every millisecond, as the real-time
  // wait would look at them at once.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      poller.PollFor(0);
      machine.WaitUntil(machine.clock().Now() + pc::Milliseconds(1));
    }
  }
  // Runs until the UART has a byte, in steps of 10 µs; the byte, with when it was seen and the
  // modem status then, or nothing within `ms`.
  struct Arrival {
    char byte;
    Nanos when;
    std::uint8_t msr;
  };
  std::optional<Arrival> NextByte(int ms = 50) {
    const Nanos end = machine.clock().Now() + pc::Milliseconds(ms);
    while (machine.clock().Now() < end) {
      poller.PollFor(0);
      if ((machine.In(bench.base() + Uart16450::kLsr) & Uart16450::kLsrDataReady) != 0) {
        const std::uint8_t msr = machine.In(bench.base() + Uart16450::kMsr);
        return Arrival{static_cast<char>(machine.In(bench.base() + Uart16450::kRbrThr)),
                       machine.clock().Now(), msr};
      }
      machine.WaitUntil(machine.clock().Now() + pc::Microseconds(10));
    }
    return std::nullopt;
  }

  pc::Machine machine;  // virtual time
  host::Poller poller;
  support::UartBench bench;
  std::unique_ptr<host::Link> link;
  host::Link::Attached attachment;
};

TEST_F(Ip232Test, TheEmulatorIsToldTheLinesAsItComesAndAtEachChangeBehindWhatWasSent) {
  ASSERT_TRUE(link);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  emulator.Take();
  // DTR up: the emulator's DCD at once; OUT1 down: no RI.
  EXPECT_EQ(emulator.seen(), "<DCD on>");
  EXPECT_EQ(emulator.messages(), 1);
  // The same lines again (RTS alone changes) tell nothing.
  bench.SetModemControl(Uart16450::kMcrDtr);
  bench.SetModemControl(kDtrRts);
  bench.Send("OK\r\n");
  Run(5);
  bench.SetModemControl(kDtrRts | Uart16450::kMcrOut1);
  Run(2);
  bench.SetModemControl(Uart16450::kMcrRts | Uart16450::kMcrOut1);
  Run(2);
  bench.SetModemControl(Uart16450::kMcrRts);
  Run(2);
  bench.SetModemControl(kDtrRts | Uart16450::kMcrOut1);
  Run(2);
  emulator.Take();
  EXPECT_EQ(emulator.seen(), "<DCD on>OK\r\n<RI on><DCD off><RI off><DCD on><RI on>");
  EXPECT_EQ(emulator.messages(), 5);
  // Loopback takes the outputs off the pins: both lines fall.
  bench.SetModemControl(kDtrRts | Uart16450::kMcrOut1 | Uart16450::kMcrLoop);
  Run(2);
  emulator.Take();
  EXPECT_EQ(emulator.dcd(), false);
  EXPECT_EQ(emulator.ri(), false);
}

// The order of a frame's end and a change of the lines on the connection is the order on the
// line: the change is put behind the frames that had ended when it came, swept over two frames
// in steps of an eighth of one, never on a boundary.
TEST_F(Ip232Test, ALineChangeGoesBehindTheFramesThatEndedBeforeIt) {
  ASSERT_TRUE(link);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  emulator.Take();
  ASSERT_EQ(emulator.seen(), "<DCD on>");
  pc::FrameFormat format;
  format.baud = 9600;
  const Nanos f = format.FrameTime();
  ASSERT_EQ(bench.uart().format().FrameTime(), f);
  std::string expected = "<DCD on>";
  bool ends_seen[3] = {};
  for (int step = 0; step < 20; ++step) {
    const Nanos offset = f * (2 * step + 1) / 16;  // an odd sixteenth: between two eighths
    SCOPED_TRACE("the change " + std::to_string(2 * step + 1) + "/16 of a frame after the start");
    Run(5);  // the line quiet, the transmitter empty
    const Nanos start = machine.clock().Now();
    machine.Out(bench.base() + Uart16450::kRbrThr, 'A');
    // The holding register empties as A starts; B waits there for A's end.
    while ((machine.In(bench.base() + Uart16450::kLsr) & Uart16450::kLsrThre) == 0) {
    }
    machine.Out(bench.base() + Uart16450::kRbrThr, 'B');
    machine.WaitUntil(start + offset);
    // The frames that have ended, as the UART tells them: B in the shift register once A has
    // ended, and the transmitter empty once B has.
    const std::uint8_t lsr = machine.In(bench.base() + Uart16450::kLsr);
    const bool out1 = step % 2 == 0;
    bench.SetModemControl(out1 ? kDtrRts | Uart16450::kMcrOut1 : kDtrRts);
    Run(5);
    const int sent = (lsr & Uart16450::kLsrTemt) != 0   ? 2
                     : (lsr & Uart16450::kLsrThre) != 0 ? 1
                                                        : 0;
    ends_seen[static_cast<std::size_t>(sent)] = true;
    const std::string mark = out1 ? "<RI on>" : "<RI off>";
    expected += std::string("AB").substr(0, static_cast<std::size_t>(sent)) + mark +
                std::string("AB").substr(static_cast<std::size_t>(sent));
    emulator.Take();
    EXPECT_EQ(emulator.seen(), expected);
    expected = emulator.seen();
  }
  // The sweep put the change before both frames' ends, between them and after both.
  EXPECT_TRUE(ends_seen[0] && ends_seen[1] && ends_seen[2]);
}

TEST_F(Ip232Test, TheEmulatorsDtrReachesTheUartAsDsrAndDcdBehindTheBytesBeforeIt) {
  ASSERT_TRUE(link);
  EXPECT_EQ(bench.ModemStatus() & kAllInputs, 0);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  // Until it says otherwise, its DTR is on; CTS is up while it is there.
  EXPECT_EQ(bench.ModemStatus() & kAllInputs, Uart16450::kMsrCts | kDsrDcd);
  // One write each: the bytes and both messages are read at once, and arrive a frame at a time.
  // Each step of 10 µs notes a byte that has come, then a change of DSR and DCD ("-", "+").
  struct Case {
    std::string stream;
    const char* events;
  };
  const Case cases[] = {
      {"AT\xFF"s + '\x00' + "Z\xFF\x01!", "AT-Z+!"},
      {"\xFF"s + '\x00' + "at\xFF\x01z\xFF" + '\x00' + "?", "-at+z-?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    emulator.SendRaw(c.stream);
    std::string events;
    std::uint8_t lines = bench.ModemStatus() & kDsrDcd;
    bool cts_moved = false;
    const Nanos end = machine.clock().Now() + pc::Milliseconds(20);
    while (machine.clock().Now() < end) {
      poller.PollFor(0);
      if ((machine.In(bench.base() + Uart16450::kLsr) & Uart16450::kLsrDataReady) != 0) {
        events += static_cast<char>(machine.In(bench.base() + Uart16450::kRbrThr));
      }
      const std::uint8_t msr = machine.In(bench.base() + Uart16450::kMsr);
      cts_moved = cts_moved || (msr & Uart16450::kMsrDeltaCts) != 0;
      // DSR and DCD move together, as the emulator's DTR.
      EXPECT_TRUE((msr & kDsrDcd) == 0 || (msr & kDsrDcd) == kDsrDcd) << events;
      if ((msr & kDsrDcd) != lines) {
        lines = msr & kDsrDcd;
        events += lines != 0 ? '+' : '-';
      }
      machine.WaitUntil(machine.clock().Now() + pc::Microseconds(10));
    }
    // Each change after the bytes before it and before those after it; CTS never moved:
    // ip232 carries no RTS.
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(cts_moved);
  }
}

TEST_F(Ip232Test, ADtrMessageCutByTheEndOfAReadIsWholeAndNoByte) {
  ASSERT_TRUE(link);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  emulator.SendRaw("A\xFF");
  const std::optional<Arrival> a = NextByte();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->byte, 'A');
  Run(5);
  EXPECT_EQ(bench.ModemStatus() & kDsrDcd, kDsrDcd);  // nothing known yet
  emulator.SendRaw("\x00"s + "B");
  const std::optional<Arrival> b = NextByte();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->byte, 'B');
  EXPECT_EQ(b->msr & kDsrDcd, 0);
  EXPECT_FALSE(NextByte(10)) << "a byte more than was sent";
}

TEST_F(Ip232Test, ADataFFhCrossesBothWays) {
  ASSERT_TRUE(link);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  const std::string in = "\xFF\x01\xFF\xFF"s + '\x00';
  emulator.Send(in);
  Run(10);
  EXPECT_EQ(bench.Receive(5), in);
  EXPECT_EQ(bench.ModemStatus() & kDsrDcd, kDsrDcd);
  const std::string out = "\xFF\x01\xFF"s + '\x00';
  bench.Send(out);
  Run(10);
  emulator.Take();
  EXPECT_EQ(emulator.seen(), "<DCD on>" + out);
  EXPECT_EQ(emulator.messages(), 1);
}

TEST_F(Ip232Test, WhileTheUartHoldsTheEmulatorOffItsBytesWaitInTheKernel) {
  ASSERT_TRUE(link);
  support::Ip232Emulator emulator(port());
  ASSERT_TRUE(emulator.open());
  Run(5);
  bench.SetModemControl(Uart16450::kMcrDtr);  // RTS down
  Run(2);
  emulator.Send("held");
  Run(20);
  EXPECT_EQ(machine.In(bench.base() + Uart16450::kLsr) & Uart16450::kLsrDataReady, 0);
  bench.SetModemControl(kDtrRts);
  Run(10);
  EXPECT_EQ(bench.Receive(4), "held");
}

TEST_F(Ip232Test, AnEmulatorThatGoesDropsTheLinesAndTheNextIsToldThemAsItComes) {
  ASSERT_TRUE(link);
  {
    support::Ip232Emulator first(port());
    ASSERT_TRUE(first.open());
    Run(5);
    first.SetDtr(false);
    Run(5);
    EXPECT_EQ(bench.ModemStatus() & kAllInputs, Uart16450::kMsrCts);
    first.Send("bye");
    Run(10);
    EXPECT_EQ(bench.Receive(3), "bye");
  }
  Run(20);
  EXPECT_FALSE(link->up());
  EXPECT_EQ(bench.ModemStatus() & kAllInputs, 0);
  bench.SetModemControl(kDtrRts | Uart16450::kMcrOut1);
  bench.Send("lost");  // nobody there: lost on the wire
  Run(20);
  support::Ip232Emulator next(port());
  ASSERT_TRUE(next.open());
  Run(40);
  ASSERT_TRUE(link->up());
  // Its DTR on again until it says otherwise; told DCD and RI, and nothing meant for the first.
  EXPECT_EQ(bench.ModemStatus() & kAllInputs, Uart16450::kMsrCts | kDsrDcd);
  next.Take();
  EXPECT_EQ(next.seen(), "<DCD on><RI on>");
  bench.Send("hi");
  Run(10);
  next.Take();
  EXPECT_EQ(next.seen(), "<DCD on><RI on>hi");
}

}  // namespace
