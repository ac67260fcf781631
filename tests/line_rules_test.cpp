// The rules a link keeps on its line, given when it is opened: each program's table entry gives
// its ports theirs, OpenLink hands them to the link, and a link opened with a modem's rules for
// its computer's port is held off by RTS alone and holds the UART off with CTS where any other
// lets its peer's backlog grow (to be dropped past Link::kMaxPending).
#include "platform/host/link/line_rules.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "app/open_link.h"
#include "app/program_table.h"
#include "platform/host/link/link.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"
#include "platform/posix/unique_fd.h"

namespace {

using pc::Uart16450;

constexpr std::uint16_t kBase = 0x3F8;

TEST(LineRules, EachProgramGivesItsPortsTheirRules) {
  const host::LineRules plain;
  for (const app::ProgramEntry& program : app::Programs()) {
    SCOPED_TRACE(std::string(program.name));
    for (std::size_t i = 0; i < program.line_rules.size(); ++i) {
      // Only the modem's computer, on COM1, is a modem's computer.
      const bool computer = program.name == "hayes" && i == 0;
      EXPECT_EQ(program.line_rules[i], computer ? host::kModemsComputer : plain) << "COM" << i + 1;
    }
  }
}

// A transport on one end of a socket pair that takes nothing the UART sends.
class StuckTransport final : public host::Transport {
 public:
  StuckTransport() : Transport("stuck") {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      ours_.reset(fds[0]);
      theirs.reset(fds[1]);
    }
  }
  void Start(host::LinkSide& link) override { link.Up(host::LinkSide::kConnectedLines); }
  int line_fd() const override { return ours_.get(); }
  ssize_t Write(const std::uint8_t*, std::size_t) override {
    errno = EAGAIN;
    return -1;
  }
  void LineGone() override {}

  sys::UniqueFd theirs;

 private:
  sys::UniqueFd ours_;
};

struct Case {
  const char* name = nullptr;
  host::LineRules rules;
  bool read_with_dtr_low = false;  // RTS up, DTR down: the peer is read
  bool cts_falls = false;          // the UART sends to a peer that reads nothing: CTS falls
};

TEST(LineRules, TheRulesGivenAtOpenHoldTheFarEndOffAndTheUart) {
  const Case cases[] = {
      {"plain", {}, false, false},
      {"modem's computer", host::kModemsComputer, true, true},
      {"RTS alone", {.held_off_by_rts_alone = true}, true, false},
      {"backlog alone", {.output_backlog = true}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine machine;  // virtual time
    host::Poller poller(machine.clock());
    auto transport = std::make_unique<StuckTransport>();
    StuckTransport& stuck = *transport;
    host::LinkResult opened =
        host::OpenLink(host::TransportResult{std::move(transport), {}}, 1, c.rules);
    ASSERT_TRUE(opened.link);
    EXPECT_EQ(opened.link->rules(), c.rules);
    const auto attached = opened.link->Attach(machine, 1, poller);
    const auto out = [&](std::uint16_t offset, std::uint8_t value) {
      machine.Out(kBase + offset, value);
    };
    const auto in = [&](std::uint16_t offset) { return machine.In(kBase + offset); };
    const auto run = [&](pc::Nanos duration) {
      const pc::Nanos end = machine.clock().Now() + duration;
      while (machine.clock().Now() < end) {
        poller.PollFor(0);
        machine.WaitUntil(machine.clock().Now() + pc::Microseconds(50));
      }
    };
    out(Uart16450::kLcr, Uart16450::kLcrDlab);
    out(Uart16450::kRbrThr, 1);  // 115200 bit/s
    out(Uart16450::kIer, 0);
    out(Uart16450::kLcr, 0x03);
    out(Uart16450::kMcr, Uart16450::kMcrRts);
    run(pc::Milliseconds(1));

    ASSERT_EQ(send(stuck.theirs.get(), "AT\r", 3, 0), 3);
    run(pc::Milliseconds(5));
    const bool read = (in(Uart16450::kLsr)&Uart16450::kLsrDataReady) != 0;
    EXPECT_EQ(read, c.read_with_dtr_low);

    // Far more than the backlog, as fast as the UART takes it while CTS lets it.
    out(Uart16450::kMcr, Uart16450::kMcrDtr | Uart16450::kMcrRts);
    std::size_t sent = 0;
    const pc::Nanos end = machine.clock().Now() + pc::Seconds(1);
    while (machine.clock().Now() < end) {
      const bool cts = (in(Uart16450::kMsr)&Uart16450::kMsrCts) != 0;
      if (cts && (in(Uart16450::kLsr)&Uart16450::kLsrThre)) {
        out(Uart16450::kRbrThr, static_cast<std::uint8_t>(sent++));
      }
      run(pc::Microseconds(50));
    }
    EXPECT_EQ((in(Uart16450::kMsr)&Uart16450::kMsrCts) == 0, c.cts_falls);
    if (c.cts_falls) {
      EXPECT_LE(sent, host::kOutputBacklog + 2);
      EXPECT_EQ(opened.link->pending_output(), sent) << "nothing dropped";
    } else {
      // A second of the line, all of it waiting: CTS never held the UART.
      EXPECT_GT(sent, 11000u);
    }
  }
}

}  // namespace
