// The listening link's own concern: a connection it cannot take for want of descriptors is
// said once on standard error and tried again after a pause that doubles, never in a busy loop
// and never given up; once accept() works again the connection is served as any other. In
// virtual time, with accept() failing through the link's stand-in for it, as a process that
// has run out of descriptors would see it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/tcp_listen_transport.h"
#include "platform/host/poller.h"
#include "support/host_peer.h"
#include "support/uart_bench.h"

namespace {

using pc::Uart16450;

// Standard error on a pipe of the test's own for as long as it lives.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    read_ = fds[0];
    saved_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
  }
  ~StderrCapture() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (read_ >= 0) close(read_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // All that has been written so far.
  const std::string& text() {
    char buffer[512];
    ssize_t n;
    while ((n = read(read_, buffer, sizeof buffer)) > 0) {
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_;
  }

 private:
  int read_ = -1;
  int saved_ = -1;
  std::string text_;
};

class ListenTest : public ::testing::Test {
 protected:
  ListenTest() : poller(machine.clock()), bench(machine) {
    host::LinkResult opened = host::OpenLink(host::TcpListenTransport::Open("", 0), 1);
    EXPECT_EQ(opened.error, "");
    link = std::move(opened.link);
    if (link) attachment = link->Attach(machine, 1, poller);
    bench.Program();
    bench.SetModemControl(Uart16450::kMcrDtr | Uart16450::kMcrRts);
  }
  host::TcpListenTransport& listener() {
    return static_cast<host::TcpListenTransport&>(link->transport());
  }
  // `ms` of virtual time, with the descriptors looked at every millisecond, as the real-time
  // wait would look at them at once.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      poller.PollFor(0);
      machine.WaitUntil(machine.clock().Now() + pc::Milliseconds(1));
    }
  }

  pc::Machine machine;  // virtual time
  host::Poller poller;
  support::UartBench bench;
  std::unique_ptr<host::Link> link;
  host::Link::Attached attachment;
};

TEST_F(ListenTest, AcceptFailingForWantOfDescriptorsIsSaidOnceAndTriedAgainUntilItWorks) {
  ASSERT_TRUE(link);
  StderrCapture stderr_text;
  std::vector<pc::Nanos> tries;
  listener().set_accept_call([&](int) {
    tries.push_back(machine.clock().Now());
    errno = EMFILE;
    return -1;
  });
  support::Peer peer = support::ConnectTcp(listener().port());
  ASSERT_TRUE(peer.open());
  Run(5000);
  // Once at once, then after pauses doubling from a quarter of a second.
  std::vector<pc::Nanos> after_first;
  after_first.reserve(tries.size());
  for (pc::Nanos t : tries) after_first.push_back((t - tries.front()) / pc::Milliseconds(1));
  EXPECT_EQ(after_first, (std::vector<pc::Nanos>{0, 250, 750, 1750, 3750}));
  const std::string said =
      "modem-responder: COM1: listening on 127.0.0.1:" + std::to_string(listener().port()) +
      ": cannot accept a connection: Too many open files; trying again\n";
  EXPECT_EQ(stderr_text.text(), said);
  EXPECT_FALSE(link->up());
  EXPECT_EQ(bench.ModemStatus() & Uart16450::kMsrDcd, 0);

  // Descriptors to spare again: the next try takes the connection, which is served.
  listener().set_accept_call({});
  Run(4000);
  ASSERT_TRUE(link->up());
  EXPECT_EQ(bench.ModemStatus() & Uart16450::kMsrDcd, Uart16450::kMsrDcd);
  peer.Write("AT\r");
  Run(10);
  EXPECT_EQ(bench.Receive(3), "AT\r");
  bench.Send("OK\r\n");
  EXPECT_EQ(peer.Read(4), "OK\r\n");
  EXPECT_EQ(stderr_text.text(), said);  // said once, and nothing more on the way back
}

}  // namespace
