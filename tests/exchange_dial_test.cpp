// Dialling out through the exchange, with real TCP on loopback and the machine in virtual time:
// the dial string collected up to CR, the outcome a telephone line gives for each way a
// connection can go (connected, refused, no answer, a name that does not resolve), the carrier
// rising after CONNECT has crossed, bytes both ways 8-bit clean, the remote's last bytes
// crossing before the carrier falls, the hook ending a call at once, and flow control that
// holds the program with CTS rather than drop what a remote does not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host/link/exchange/dialer.h"
#include "platform/host/link/exchange/exchange_transport.h"
#include "support/exchange_bench.h"
#include "support/host_peer.h"

namespace {

using host::DialOutcome;
using support::LineProgram;

// A remote on loopback that answers when the test accepts.
class Remote {
 public:
  Remote() { listener_ = support::ListenOnLoopback(port_, true); }
  // Connections accepted from now on offer a small receive window.
  void ShrinkReceiveBuffer() const {
    const int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~Remote() {
    if (listener_ >= 0) close(listener_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The connection the exchange made, once it is there (not open otherwise).
  support::Peer Accept() const {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return support::Peer(fd);
  }
  void Close() {
    close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// A remote whose accept queue is full, so that a connection to it hangs in its handshake:
// listen(fd, 0) queues one connection, and the ones after it wait for their SYN to be taken.
class Unanswered {
 public:
  Unanswered() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 8; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      static_cast<void>(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a));
      fillers_.emplace_back(fd);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
    }
    ADD_FAILURE() << "the accept queue never filled";
  }
  ~Unanswered() { close(listener_); }
  Unanswered(const Unanswered&) = delete;
  Unanswered& operator=(const Unanswered&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<support::Peer> fillers_;
};

class ExchangeDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    ASSERT_EQ(bench.Open(std::move(settings)), "");
  }
  // Dials the remote and takes its end of the call.
  support::Peer DialRemote() {
    const std::string heard = bench.Dial(remote.address());
    EXPECT_EQ(heard, "DIALING " + remote.address() + "\rCONNECT " + remote.address() + " raw\r" +
                         std::string(LineProgram::kCarrierUp));
    support::Peer peer;
    bench.Run([&] {
      peer = remote.Accept();
      return peer.open();
    });
    EXPECT_TRUE(peer.open());
    return peer;
  }
  // What `peer` receives until `count` bytes have come, the machine running meanwhile.
  std::string ReadFrom(support::Peer& peer, std::size_t count) {
    std::string got;
    bench.Run([&] {
      got += peer.Drain();
      return got.size() >= count;
    });
    return got;
  }

  support::ExchangeBench bench;
  Remote remote;
};

std::string AllByteValues() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

TEST_F(ExchangeDialTest, ADialledAddressConnectsAndCarriesEveryByteValueBothWays) {
  support::Peer peer = DialRemote();
  EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::Connected);
  EXPECT_TRUE(bench.program().dsr());
  EXPECT_TRUE(bench.program().cts());
  const std::size_t from = bench.program().received().size();
  peer.Write(AllByteValues());
  ASSERT_TRUE(bench.Run([&] { return bench.program().received().size() >= from + 256; }));
  EXPECT_EQ(bench.program().received().substr(from), AllByteValues());
  bench.program().Send(AllByteValues());
  EXPECT_EQ(ReadFrom(peer, 256), AllByteValues());
  ASSERT_NE(bench.exchange().call(), nullptr);
  EXPECT_EQ(bench.exchange().call()->bytes_received(), 256u);
  EXPECT_EQ(bench.exchange().call()->bytes_sent(), 256u);
  EXPECT_EQ(bench.program().line_errors(), 0);
}

// The dial string as the program sends it: LF ignored, spaces allowed around it.
TEST_F(ExchangeDialTest, TheDialStringEndsAtCrAndLineFeedsAreIgnored) {
  const std::size_t from = bench.program().transcript().size();
  bench.program().SetHook(true);
  bench.program().Send(" 127.0.0.1:" + std::to_string(remote.port()) + "\n\r");
  ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp, from));
  EXPECT_EQ(bench.program().TranscriptFrom(from), "DIALING " + remote.address() + "\rCONNECT " +
                                                      remote.address() + " raw\r" +
                                                      std::string(LineProgram::kCarrierUp));
}

// A number from the phonebook, compared by its digits.
TEST(ExchangePhonebookTest, ANumberInThePhonebookDialsItsEntry) {
  support::ExchangeBench bench;
  Remote remote;
  host::ExchangeSettings settings;
  settings.telnet = host::TelnetMode::Off;
  std::string why;
  ASSERT_TRUE(
      settings.phonebook.Parse("# the test's remote\n5551234 " + remote.address() + "\n", why))
      << why;
  ASSERT_EQ(bench.Open(std::move(settings)), "");
  EXPECT_EQ(bench.Dial("555-1234"), "DIALING " + remote.address() + "\rCONNECT " +
                                        remote.address() + " raw\r" +
                                        std::string(LineProgram::kCarrierUp));
}

// Each outcome but the connection, and the exchange waiting for on-hook after it: the bytes the
// program sends meanwhile are no dial string, and the carrier never rises.
TEST_F(ExchangeDialTest, AnOutcomeIsOneLineAndTheLineWaitsForOnHook) {
  remote.Close();  // nothing listens there now: refused
  struct Case {
    std::string dial;
    std::string heard_prefix;  // what the exchange says, up to its reason
  };
  const std::string refused = "127.0.0.1:" + std::to_string(remote.port());
  const std::vector<Case> cases = {
      {refused, "DIALING " + refused + "\rBUSY " + refused + ": Connection refused\r"},
      {"nosuchhost.invalid", "DIALING nosuchhost.invalid:23\rNO CARRIER nosuchhost.invalid: "},
      // Linux has no route for TCP to a multicast group.
      {"224.0.0.1", "DIALING 224.0.0.1:23\rNO DIALTONE 224.0.0.1:23: Network is unreachable\r"},
      {"not a host!", "NO CARRIER "},
      {std::string(300, '5'), "NO CARRIER the dial string is too long\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dial.substr(0, 40));
    const std::string heard = bench.Dial(c.dial);
    EXPECT_EQ(heard.substr(0, c.heard_prefix.size()), c.heard_prefix) << heard;
    EXPECT_EQ(heard.back(), '\r');
    EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::Ended);
    // Ignored until on-hook.
    const std::size_t from = bench.program().transcript().size();
    bench.program().Send(refused + "\r");
    bench.RunFor(pc::Milliseconds(200));
    EXPECT_EQ(bench.program().TranscriptFrom(from), "");
    EXPECT_FALSE(bench.program().dcd());
    bench.program().SetHook(false);
    bench.RunFor(pc::Milliseconds(10));
    EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::OnHook);
  }
}

// A remote whose accept queue is full never answers the connection: the exchange gives up
// after its time-out.
TEST_F(ExchangeDialTest, ARemoteThatNeverAnswersIsNoAnswerAfterTheTimeOut) {
  support::ExchangeBench short_wait;
  host::ExchangeSettings settings;
  settings.telnet = host::TelnetMode::Off;
  settings.dial_timeout = pc::Seconds(3);
  ASSERT_EQ(short_wait.Open(std::move(settings)), "");

  Unanswered remote_that_hangs;
  const std::string where = remote_that_hangs.address();
  const pc::Nanos start = short_wait.now();
  const std::string heard = short_wait.Dial(where);
  EXPECT_EQ(heard, "DIALING " + where + "\rNO ANSWER " + where + ": no answer\r");
  EXPECT_GE(short_wait.now() - start, pc::Seconds(3));
  EXPECT_FALSE(short_wait.program().dcd());
}

// The preference among the outcomes follows what the failure says of the number.
TEST(DialOutcomeTest, ConnectErrorsGiveTheLinesOutcomes) {
  const std::vector<std::pair<int, DialOutcome>> table = {
      {ECONNREFUSED, DialOutcome::Busy},       {ETIMEDOUT, DialOutcome::NoAnswer},
      {ENETUNREACH, DialOutcome::NoDialtone},  {EHOSTUNREACH, DialOutcome::NoDialtone},
      {EAFNOSUPPORT, DialOutcome::NoDialtone}, {ECONNRESET, DialOutcome::NoCarrier},
      {EACCES, DialOutcome::NoCarrier},
  };
  for (const auto& [error, outcome] : table) {
    EXPECT_EQ(host::OutcomeOfConnectError(error), outcome) << error;
  }
}

// A name goes through the lookup on its worker: localhost is found and answers.
TEST_F(ExchangeDialTest, ANameIsLookedUpWithoutStoppingTheLineAndConnects) {
  const std::string dial = "localhost:" + std::to_string(remote.port());
  const std::string heard = bench.Dial(dial);
  // localhost may be ::1 first, which nothing listens on: the next address is tried.
  EXPECT_EQ(heard, "DIALING " + dial + "\rCONNECT " + remote.address() + " raw\r" +
                       std::string(LineProgram::kCarrierUp));
}

// In real time, with the machine waiting in the poller between events, as the program does.
TEST(ExchangeRealTimeTest, ANameIsLookedUpAndDialledInRealTime) {
  support::ExchangeBench bench(pc::Clock::Mode::RealTime);
  Remote remote;
  host::ExchangeSettings settings;
  settings.telnet = host::TelnetMode::Off;
  ASSERT_EQ(bench.Open(std::move(settings)), "");
  const std::string dial = "localhost:" + std::to_string(remote.port());
  EXPECT_EQ(bench.Dial(dial), "DIALING " + dial + "\rCONNECT " + remote.address() + " raw\r" +
                                  std::string(LineProgram::kCarrierUp));
  support::Peer peer;
  ASSERT_TRUE(bench.Run([&] {
    peer = remote.Accept();
    return peer.open();
  }));
  const std::size_t from = bench.program().received().size();
  peer.Write("hello");
  ASSERT_TRUE(bench.Run([&] { return bench.program().received().size() >= from + 5; }));
  EXPECT_EQ(bench.program().received().substr(from), "hello");
}

// The remote says a long piece and hangs up at once: the carrier falls only behind its last
// byte, even with the program holding the line off with RTS for a while in between.
TEST_F(ExchangeDialTest, TheRemoteHangingUpDropsTheCarrierAfterItsLastByte) {
  support::Peer peer = DialRemote();
  const std::size_t from = bench.program().transcript().size();
  std::string burst;
  for (int i = 0; i < 6000; ++i) burst += static_cast<char>('a' + i % 26);
  peer.Write(burst);
  peer.Close();
  bench.RunFor(pc::Milliseconds(50));
  bench.program().SetRts(false);
  bench.RunFor(pc::Milliseconds(300));
  EXPECT_TRUE(bench.program().dcd());  // held off: not everything has crossed
  bench.program().SetRts(true);
  ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierDown, from));
  EXPECT_EQ(bench.program().TranscriptFrom(from), burst + std::string(LineProgram::kCarrierDown));
  EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::Ended);

  // Waits for on-hook; then dial tone again.
  bench.program().SetHook(false);
  bench.RunFor(pc::Milliseconds(10));
  DialRemote();
}

// What the program sends the moment the carrier rises reaches the remote, on a first call and
// on the calls after it (whose line the link takes over only once it is quiet).
TEST_F(ExchangeDialTest, WhatTheProgramSendsAsTheCarrierRisesReachesTheRemote) {
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const std::size_t from = bench.program().transcript().size();
    bench.program().SetHook(true);
    bench.program().Send(remote.address() + "\r");
    ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp, from));
    const std::string greeting = "hello from call " + std::to_string(call);
    bench.program().Send(greeting);
    support::Peer peer;
    bench.Run([&] {
      peer = remote.Accept();
      return peer.open();
    });
    EXPECT_EQ(ReadFrom(peer, greeting.size()), greeting);
    bench.program().SetHook(false);
    bench.RunFor(pc::Milliseconds(10));
  }
}

TEST_F(ExchangeDialTest, GoingOnHookEndsTheCallAtOnce) {
  support::Peer peer = DialRemote();
  bench.program().SetHook(false);
  std::string got;
  bool closed = false;
  bench.Run([&] {
    char buffer[64];
    const ssize_t n = read(peer.fd(), buffer, sizeof buffer);
    closed = n == 0;
    return closed;
  });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(bench.program().dcd());
  EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::OnHook);
  EXPECT_EQ(bench.exchange().call(), nullptr);
}

// Going on-hook while the dial is still on its way gives it up: nothing is said after, and the
// next dial tone dials afresh.
TEST_F(ExchangeDialTest, GoingOnHookWhileDiallingGivesTheDialUp) {
  Unanswered remote_that_hangs;
  const std::size_t from = bench.program().transcript().size();
  bench.program().SetHook(true);
  bench.program().Send(remote_that_hangs.address() + "\r");
  ASSERT_TRUE(bench.RunUntilHeard("DIALING", from));
  bench.RunFor(pc::Seconds(1));
  bench.program().SetHook(false);
  bench.RunFor(pc::Seconds(100));
  EXPECT_EQ(bench.program().TranscriptFrom(from), "DIALING " + remote_that_hangs.address() + "\r");
  EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::OnHook);
  DialRemote();
}

// A remote that never reads: the program is held off with CTS once the backlog is full, and
// every byte it sent arrives once the remote reads.
TEST_F(ExchangeDialTest, ARemoteThatDoesNotReadHoldsTheProgramWithCtsAndNothingIsLost) {
  remote.ShrinkReceiveBuffer();
  support::Peer peer = DialRemote();
  std::string sent;
  bool held = false;
  int round = 0;
  while (!held && round < 400) {
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += static_cast<char>((round * 1000 + i) % 251);
    sent += chunk;
    bench.program().Send(chunk);
    bench.Run([&] {
      held = !bench.program().cts();
      return held || bench.program().unsent() == 0;
    });
    ++round;
  }
  ASSERT_TRUE(held) << sent.size() << " bytes sent without CTS dropping";
  bench.RunFor(pc::Milliseconds(100));
  EXPECT_GT(bench.program().unsent(), 0u);  // the program is still held
  EXPECT_EQ(ReadFrom(peer, sent.size()), sent);
  EXPECT_TRUE(bench.program().cts());
}

// RTS low: the exchange stops reading the socket, and TCP holds the remote.
TEST_F(ExchangeDialTest, RtsLowStopsReadingAndTheRemoteIsHeldByTcp) {
  support::Peer peer = DialRemote();
  const std::size_t from = bench.program().received().size();
  const int small = 4096;
  setsockopt(peer.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  bench.program().SetRts(false);
  bench.RunFor(pc::Milliseconds(5));
  const std::string chunk(4096, 'z');
  std::size_t written = 0;
  bool refused = false;
  while (written < (64u << 20)) {
    const ssize_t n = write(peer.fd(), chunk.data(), chunk.size());
    if (n < 0) {
      refused = errno == EAGAIN;
      break;
    }
    written += static_cast<std::size_t>(n);
    bench.RunFor(pc::Microseconds(100));
  }
  EXPECT_TRUE(refused) << written << " bytes taken";
  bench.RunFor(pc::Milliseconds(100));
  // At most what the link had read when RTS fell.
  EXPECT_LE(bench.program().received().size() - from, host::Link::kReadChunk);
  // Raised again: the line carries on where it stopped.
  bench.program().SetRts(true);
  ASSERT_TRUE(bench.Run([&] { return bench.program().received().size() - from >= 2000; }));
  EXPECT_EQ(bench.program().received().substr(from),
            std::string(bench.program().received().size() - from, 'z'));
}

// What the program sent before it went on-hook reaches the remote, and the call then ends in
// order (end of file, not a reset), though the remote's own bytes were never read: the program
// held them off with RTS, and hung up right as its last frame ended.
TEST_F(ExchangeDialTest, GoingOnHookLetsTheProgramsLastBytesGoAndEndsTheCallInOrder) {
  support::Peer peer = DialRemote();
  bench.program().SetRts(false);
  bench.RunFor(pc::Milliseconds(5));
  peer.Write("the remote's words, never read");
  bench.RunFor(pc::Milliseconds(5));
  const std::string goodbye = "GOODBYE - THANKS FOR CALLING\r\n";
  bench.program().Send(goodbye);
  ASSERT_TRUE(bench.Run([&] { return bench.program().all_sent(); }));
  bench.program().SetHook(false);
  std::string got;
  bool ended = false;
  int error = 0;
  bench.Run([&] {
    char buffer[64];
    const ssize_t n = read(peer.fd(), buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN) error = errno;
    ended = n == 0;
    return ended || error != 0;
  });
  EXPECT_EQ(got, goodbye);
  EXPECT_TRUE(ended) << "read failed: " << error;
  EXPECT_EQ(bench.exchange().state(), host::ExchangeTransport::State::OnHook);
}

// On-hook cuts the line: of what the remote sent, nothing reaches the program after the hook
// went down (but the byte the UART had taken already).
TEST_F(ExchangeDialTest, GoingOnHookCutsOffWhatWasOnItsWayToTheProgram) {
  support::Peer peer = DialRemote();
  const std::size_t from = bench.program().received().size();
  peer.Write(std::string(2000, 'r'));
  ASSERT_TRUE(bench.Run([&] { return bench.program().received().size() - from >= 100; }));
  bench.program().SetHook(false);
  const std::size_t at_hang_up = bench.program().received().size();
  bench.RunFor(pc::Milliseconds(50));
  EXPECT_LE(bench.program().received().size(), at_hang_up + 1);
  EXPECT_FALSE(bench.program().dcd());
}

}  // namespace
