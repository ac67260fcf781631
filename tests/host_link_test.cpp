// Every kind of host link on a real-time machine, with a peer of the test's own at the far
// end: bytes both ways at the UART's rate, nothing read while the UART holds the peer off and
// the back-pressure reaching the peer, modem lines up while connected, and a peer that hangs up
// (and, where it can, comes back) never stopping the machine: what it said before it went is
// heard to the end, and what the UART was sending it never greets the peer after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/pty_transport.h"
#include "platform/host/link/serial_device_transport.h"
#include "platform/host/link/tcp_client_transport.h"
#include "platform/host/link/tcp_listen_transport.h"
#include "platform/host/poller.h"
#include "support/host_peer.h"
#include "support/pty_pair.h"
#include "support/real_time_machine.h"
#include "support/uart_bench.h"

namespace {

using pc::Uart16450;

constexpr std::uint8_t kDtr = Uart16450::kMcrDtr;
constexpr std::uint8_t kRts = Uart16450::kMcrRts;
constexpr std::uint8_t kConnectedLines =
    Uart16450::kMsrCts | Uart16450::kMsrDsr | Uart16450::kMsrDcd;
constexpr std::uint8_t kInputLines = kConnectedLines | Uart16450::kMsrRi;

// The far end of one kind of link: how to open the link, and how a peer reaches it.
class World {
 public:
  virtual ~World() = default;
  virtual host::LinkResult Open() = 0;
  // A peer at the far end, once the link is attached; `machine` runs meanwhile if it must.
  virtual support::Peer Connect(host::Link& link, pc::Machine& machine) = 0;
  // Whether the modem lines are up before any peer has come.
  virtual bool up_before_peer() const { return true; }
  // Whether the link goes to its peer (and Connect() runs the machine until it has come)
  // rather than the peer to the link.
  virtual bool link_calls_peer() const { return false; }
};

class PtyWorld : public World {
 public:
  host::LinkResult Open() override { return host::OpenLink(host::PtyTransport::Open(""), 1); }
  support::Peer Connect(host::Link& link, pc::Machine&) override {
    return support::OpenRaw(static_cast<host::PtyTransport&>(link.transport()).slave_path());
  }
};

// pty:PATH: the peer opens the symbolic link, as it would be told to.
class PtyPathWorld : public World {
 public:
  PtyPathWorld() {
    char pattern[] = "/tmp/mr-link-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~PtyPathWorld() override { rmdir(dir_.c_str()); }  // the link has removed its symlink
  host::LinkResult Open() override { return host::OpenLink(host::PtyTransport::Open(path()), 1); }
  support::Peer Connect(host::Link&, pc::Machine&) override { return support::OpenRaw(path()); }

 private:
  std::string path() const { return dir_ + "/modem"; }
  std::string dir_;
};

// A pty's slave stands in for a serial device: it is a terminal with termios and marks errors
// the same way; the test plays the device's far end on the master.
class SerialDeviceWorld : public World {
 public:
  SerialDeviceWorld() { pair_.CloseSlave(); }
  host::LinkResult Open() override {
    return host::OpenLink(host::SerialDeviceTransport::Open(pair_.slave_path()), 1);
  }
  support::Peer Connect(host::Link&, pc::Machine&) override {
    const int fd = dup(pair_.master());
    fcntl(fd, F_SETFL, O_NONBLOCK);
    pair_.CloseMaster();  // the peer's close must be the last one: the device goes away
    return support::Peer(fd);
  }

 private:
  support::PtyPair pair_;
};

class TcpListenWorld : public World {
 public:
  host::LinkResult Open() override {
    return host::OpenLink(host::TcpListenTransport::Open("", 0), 1);
  }
  support::Peer Connect(host::Link& link, pc::Machine&) override {
    return support::ConnectTcp(static_cast<host::TcpListenTransport&>(link.transport()).port());
  }
  bool up_before_peer() const override { return false; }
};

class TcpConnectWorld : public World {
 public:
  TcpConnectWorld() { listener_ = support::ListenOnLoopback(port_, true); }
  ~TcpConnectWorld() override { close(listener_); }
  host::LinkResult Open() override {
    return host::OpenLink(host::TcpClientTransport::Open("127.0.0.1", port_), 1);
  }
  // The link connects again on a timer of the machine, so the machine runs while the test
  // waits for it.
  support::Peer Connect(host::Link&, pc::Machine& machine) override {
    int fd = -1;
    support::RunUntil(machine, [&] {
      fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      return fd >= 0;
    });
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return support::Peer(fd);
  }
  bool link_calls_peer() const override { return true; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

enum class Kind { Pty, PtyPath, SerialDevice, TcpListen, TcpConnect };

std::unique_ptr<World> MakeWorld(Kind kind) {
  switch (kind) {
    case Kind::Pty:
      return std::make_unique<PtyWorld>();
    case Kind::PtyPath:
      return std::make_unique<PtyPathWorld>();
    case Kind::SerialDevice:
      return std::make_unique<SerialDeviceWorld>();
    case Kind::TcpListen:
      return std::make_unique<TcpListenWorld>();
    case Kind::TcpConnect:
      return std::make_unique<TcpConnectWorld>();
  }
  return nullptr;
}

class LinkTest : public ::testing::TestWithParam<Kind> {
 protected:
  LinkTest()
      : world(MakeWorld(GetParam())),
        machine(support::RealTimeConfig()),
        poller(machine.clock()),
        bench(machine) {
    machine.set_host_waiter(&poller);
    host::LinkResult opened = world->Open();
    EXPECT_EQ(opened.error, "");
    link = std::move(opened.link);
    if (link) attachment = link->Attach(machine, 1, poller);
    bench.Program();
    bench.SetModemControl(kDtr | kRts);
  }
  ~LinkTest() override { machine.set_host_waiter(nullptr); }
  // A peer, and the link up with it.
  support::Peer Connect() {
    support::Peer peer = world->Connect(*link, machine);
    EXPECT_TRUE(peer.open());
    EXPECT_TRUE(bench.WaitModemStatus(kInputLines, kConnectedLines));
    return peer;
  }

  std::unique_ptr<World> world;
  pc::Machine machine;
  host::Poller poller;
  support::UartBench bench;
  std::unique_ptr<host::Link> link;
  host::Link::Attached attachment;
};

TEST_P(LinkTest, BytesCrossBothWays) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  peer.Write("AT\r");
  EXPECT_EQ(bench.Receive(3), "AT\r");
  EXPECT_EQ(bench.line_errors(), 0);
  bench.Send("OK\r\n");
  EXPECT_EQ(peer.Read(4), "OK\r\n");
}

TEST_P(LinkTest, EveryByteValueCrossesUnchanged) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  peer.Write(all);
  EXPECT_EQ(bench.Receive(256), all);
  bench.Send(all);
  EXPECT_EQ(peer.Read(256), all);
}

TEST_P(LinkTest, ModemLinesBeforeAnyPeer) {
  ASSERT_TRUE(link);
  const std::uint8_t expected = world->up_before_peer() ? kConnectedLines : 0;
  EXPECT_TRUE(bench.WaitModemStatus(kInputLines, expected));
}

TEST_P(LinkTest, NothingIsTakenWhileRtsOrDtrHoldsThePeerOff) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  for (std::uint8_t holding : {kDtr, kRts, std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(holding));
    bench.SetModemControl(holding);
    peer.Write("xyz");
    EXPECT_EQ(bench.Receive(1, 100), "");
    bench.SetModemControl(kDtr | kRts);
    EXPECT_EQ(bench.Receive(3), "xyz");
  }
}

TEST_P(LinkTest, WithDtrTheCarrierOnlyRtsHoldsThePeerOff) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  link->set_dtr_is_carrier(true);
  // DTR low (no carrier, between calls) with RTS up: the peer is read.
  bench.SetModemControl(kRts);
  peer.Write("AT\r");
  EXPECT_EQ(bench.Receive(3), "AT\r");
  // RTS low still holds it off, DTR up or not.
  for (std::uint8_t holding : {kDtr, std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(holding));
    bench.SetModemControl(holding);
    peer.Write("xyz");
    EXPECT_EQ(bench.Receive(1, 100), "");
    bench.SetModemControl(kRts);
    EXPECT_EQ(bench.Receive(3), "xyz");
  }
  // Back to the rule for every other port: DTR low holds the peer off again, until the
  // carrier rule is restored or DTR rises.
  link->set_dtr_is_carrier(false);
  peer.Write("abc");
  EXPECT_EQ(bench.Receive(1, 100), "");
  link->set_dtr_is_carrier(true);
  EXPECT_EQ(bench.Receive(3), "abc");
}

TEST_P(LinkTest, BackPressureReachesThePeerThroughTheKernel) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  bench.SetModemControl(kDtr);  // RTS low: the peer is held off
  fcntl(peer.fd(), F_SETFL, fcntl(peer.fd(), F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, 'z');
  std::size_t written = 0;
  bool refused = false;
  // Far more than any kernel buffers between the two: the writes must start to fail.
  while (written < (64u << 20)) {
    const ssize_t n = write(peer.fd(), chunk.data(), chunk.size());
    if (n < 0) {
      refused = errno == EAGAIN;
      break;
    }
    written += static_cast<std::size_t>(n);
    support::RunFor(machine, 0);
  }
  EXPECT_TRUE(refused) << written << " bytes taken";
  // The link took at most one read's worth off the descriptor.
  EXPECT_EQ(bench.Receive(1, 50), "");
}

TEST_P(LinkTest, APeerThatHangsUpLeavesTheLineQuietAndTheModemLinesDown) {
  ASSERT_TRUE(link);
  support::Peer peer = Connect();
  peer.Write("AT");
  EXPECT_EQ(bench.Receive(2), "AT");
  peer.Close();
  EXPECT_TRUE(bench.WaitModemStatus(kInputLines, 0));
  EXPECT_FALSE(link->up());
  // The machine goes on; what the UART sends now is lost on the wire.
  bench.Send("OK\r\n");
  support::RunFor(machine, 20);
  EXPECT_TRUE(link->attached());
  EXPECT_EQ(link->pending_output(), 0u);
}

// The kinds whose peer can come back (a serial device that has gone stays gone: see its own
// tests).
class ComingBackTest : public LinkTest {};

TEST_P(ComingBackTest, APeerThatComesBackGetsTheLineAgainWithoutWhatItMissed) {
  ASSERT_TRUE(link);
  {
    support::Peer first = Connect();
    bench.Send("unread");  // the first peer never reads it
    first.Close();
    EXPECT_TRUE(bench.WaitModemStatus(kInputLines, 0));
    bench.Send("lost");
  }
  support::Peer second = Connect();
  second.Write("ATDT1\r");
  EXPECT_EQ(bench.Receive(6), "ATDT1\r");
  bench.Send("CONNECT\r\n");
  EXPECT_EQ(second.Read(9), "CONNECT\r\n");
}

// Peers that say their piece and go at once, before the link has even looked: a one-shot
// writer on a pty (printf 'AT\r' > /dev/pts/N), a client that writes and closes, or resets.
// Each says more than one read's worth, and every line is answered as it arrives, as the
// responder would, while the rest is still unread, so the answers find the peer gone. Every
// byte is heard, each peer in turn, and the peer that comes afterwards gets none of the answers
// meant for them.
TEST_P(ComingBackTest, PeersThatWriteAndGoAtOnceAreHeardToTheEnd) {
  ASSERT_TRUE(link);
  bench.Program(1);  // 115200 bit/s: a hundred lines each way take a few tens of milliseconds
  constexpr int kLines = 100;
  std::string said;
  for (int i = 0; i < kLines; ++i) said += "AT\r";
  ASSERT_GT(said.size(), host::Link::kReadChunk);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("peer " + std::to_string(round));
    {
      support::Peer peer = world->Connect(*link, machine);
      ASSERT_TRUE(peer.open());
      peer.Write(said);
      if (round == 1) {
        peer.Reset();
      } else {
        peer.Close();
      }
    }
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(bench.Receive(3), "AT\r") << "line " << i;
      bench.Send("OK\r\n");
    }
    EXPECT_TRUE(bench.WaitModemStatus(kInputLines, 0));
  }
  support::Peer later = Connect();
  later.Write("ATDT1\r");
  EXPECT_EQ(bench.Receive(6), "ATDT1\r");
  bench.Send("CONNECT\r\n");
  EXPECT_EQ(later.ReadUntil("CONNECT\r\n"), "CONNECT\r\n");
}

// A peer says many lines and a last one that takes a long answer, and resets the connection
// (or closes the pty) at once. The link sees it go while what it said is still arriving at the
// UART, each line answered in turn, and the next peer comes as soon as it can. All the first
// peer said is heard and answered, and none of the answers (nor the tail of the long one)
// reaches the newcomer, whose own dialogue then starts clean.
TEST_P(ComingBackTest, AnswersToAPeerThatHasGoneAreNotHandedToTheNextOne) {
  ASSERT_TRUE(link);
  constexpr int kLines = 100;  // more than one read's worth
  std::string said;
  for (int i = 0; i < kLines; ++i) said += "AT\r";
  said += "ATDT1\r";
  {
    support::Peer first = Connect();
    first.Write(said);
    first.Reset();
  }
  support::Peer next;
  // The newcomer comes once the link has seen the first go; a client link goes to it by itself.
  const auto meanwhile = [&] {
    const bool first_seen_gone = (bench.ModemStatus() & Uart16450::kMsrDcd) == 0;
    if (!next.open() && !world->link_calls_peer() && first_seen_gone) {
      next = world->Connect(*link, machine);
    }
  };
  // At 9600 bit/s the answers take about 1.4 s: longer than a pty link waits to look for its
  // peer again or a client link to connect again.
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(bench.Receive(3), "AT\r") << "line " << i;
    bench.Send("OK\r\n", meanwhile);
  }
  ASSERT_EQ(bench.Receive(6), "ATDT1\r");
  bench.Send(std::string(600, 'x'), meanwhile);
  if (!next.open()) next = world->Connect(*link, machine);
  ASSERT_TRUE(next.open());
  EXPECT_TRUE(bench.WaitModemStatus(kInputLines, kConnectedLines));
  next.Write("ATDT2\r");
  EXPECT_EQ(bench.Receive(6), "ATDT2\r");
  bench.Send("CONNECT\r\n");
  EXPECT_EQ(next.ReadUntil("CONNECT\r\n"), "CONNECT\r\n");
}

std::string KindName(const ::testing::TestParamInfo<Kind>& param_info) {
  switch (param_info.param) {
    case Kind::Pty:
      return "Pty";
    case Kind::PtyPath:
      return "PtyPath";
    case Kind::SerialDevice:
      return "SerialDevice";
    case Kind::TcpListen:
      return "TcpListen";
    case Kind::TcpConnect:
      return "TcpConnect";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LinkTest,
                         ::testing::Values(Kind::Pty, Kind::PtyPath, Kind::SerialDevice,
                                           Kind::TcpListen, Kind::TcpConnect),
                         KindName);
INSTANTIATE_TEST_SUITE_P(EveryKind, ComingBackTest,
                         ::testing::Values(Kind::Pty, Kind::PtyPath, Kind::TcpListen,
                                           Kind::TcpConnect),
                         KindName);

}  // namespace
