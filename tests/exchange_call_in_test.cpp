// Incoming calls through the exchange (--listen), with real TCP on loopback and the machine in
// virtual time: the RING line with the caller's address and the ring cadence after it, the
// answer and what the caller said before it, a caller who gives up before the answer, a second
// caller turned away with the busy message while the line is in use, and the hook ending a
// call.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/net/tcp_address.h"
#include "support/exchange_bench.h"
#include "support/host_peer.h"

namespace {

using host::ExchangeTransport;
using support::LineProgram;

const std::string kRingMark(LineProgram::kRing);
const std::string kUp(LineProgram::kCarrierUp);
const std::string kDown(LineProgram::kCarrierDown);

class ExchangeCallInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    settings.listen = host::ListenAddress{};
    ASSERT_EQ(bench.Open(std::move(settings)), "");
    ASSERT_NE(bench.exchange().listen_port(), 0);
  }
  support::Peer Call() { return bench.Call(); }
  // The caller's address as the exchange sees it.
  static std::string AddressOf(const support::Peer& caller) {
    host::SocketAddress a;
    a.length = sizeof a.storage;
    getsockname(caller.fd(), reinterpret_cast<sockaddr*>(&a.storage), &a.length);
    return host::ShowAddress(a);
  }
  // Runs until `peer` has hung up; what it sent until then.
  std::string ReadToEnd(support::Peer& peer, bool& ended) { return bench.ReadToEnd(peer, ended); }
  // A caller rings, and its first ring has ended.
  support::Peer Ringing() { return bench.Ringing(); }

  support::ExchangeBench bench;
};

TEST_F(ExchangeCallInTest, TheDescriptionSaysWhereCallsComeIn) {
  EXPECT_EQ(bench.link().description(),
            "exchange, calls in on 127.0.0.1:" + std::to_string(bench.exchange().listen_port()));
}

TEST(ExchangeOpenTest, AListenAddressInUseIsAnErrorAtOpen) {
  std::uint16_t port = 0;
  const int taken = support::ListenOnLoopback(port);
  ASSERT_GE(taken, 0);
  host::ExchangeSettings settings;
  settings.listen = host::ListenAddress{"127.0.0.1", port};
  const host::TransportResult opened = host::ExchangeTransport::Open(std::move(settings));
  EXPECT_EQ(opened.transport, nullptr);
  EXPECT_EQ(opened.error, "exchange: cannot take calls on 127.0.0.1:" + std::to_string(port) +
                              ": Address already in use");
  close(taken);

  const host::TransportResult plain = host::ExchangeTransport::Open(host::ExchangeSettings{});
  ASSERT_NE(plain.transport, nullptr);
  EXPECT_EQ(plain.transport->description(), "exchange");
}

// The RING line first, then the first ring short and at once, then one every six seconds.
TEST_F(ExchangeCallInTest, ACallerRingsTheLineInTheCadence) {
  EXPECT_TRUE(bench.program().dsr());
  const pc::Nanos arrived = bench.now();
  support::Peer caller = Call();
  ASSERT_TRUE(caller.open());
  ASSERT_TRUE(bench.Run([&] { return bench.program().ring_ends().size() >= 4; }));
  const std::vector<pc::Nanos>& ends = bench.program().ring_ends();
  EXPECT_LT(ends[0] - arrived, pc::Milliseconds(100));
  for (std::size_t k = 1; k < ends.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(ends[k] - ends[0]), static_cast<double>(pc::Seconds(6) * k),
                static_cast<double>(pc::Milliseconds(1)))
        << "ring " << k;
  }
  EXPECT_EQ(bench.program().transcript(),
            "RING " + AddressOf(caller) + "\r" + kRingMark + kRingMark + kRingMark + kRingMark);
  EXPECT_FALSE(bench.program().dcd());
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::Ringing);
}

// Off-hook answers: CONNECT, the carrier, and then what the caller said while it rang.
TEST_F(ExchangeCallInTest, AnsweringConnectsAndDeliversWhatTheCallerSaidBeforeIt) {
  support::Peer caller = Call();
  ASSERT_TRUE(caller.open());
  caller.Write("early bird");
  ASSERT_TRUE(bench.Run([&] { return !bench.program().ring_ends().empty(); }));
  bench.RunFor(pc::Milliseconds(100));
  EXPECT_EQ(bench.program().received(), "RING " + AddressOf(caller) + "\r");  // not yet
  bench.program().SetHook(true);
  ASSERT_TRUE(bench.RunUntilHeard("early bird"));
  EXPECT_EQ(bench.program().transcript(), "RING " + AddressOf(caller) + "\r" + kRingMark +
                                              "CONNECT " + AddressOf(caller) + " raw\r" + kUp +
                                              "early bird");
  bench.program().Send("welcome");
  std::string got;
  bench.Run([&] {
    got += caller.Drain();
    return got.size() >= 7;
  });
  EXPECT_EQ(got, "welcome");

  // The caller hangs up: its last bytes first, then the carrier falls.
  const std::size_t from = bench.program().transcript().size();
  caller.Write("bye");
  caller.Close();
  ASSERT_TRUE(bench.RunUntilHeard(kDown, from));
  EXPECT_EQ(bench.program().TranscriptFrom(from), "bye" + kDown);
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::Ended);
}

TEST_F(ExchangeCallInTest, ACallerWhoHangsUpBeforeTheAnswerIsGoneAndTheRingingStops) {
  {
    support::Peer caller = Ringing();
    const std::string address = AddressOf(caller);
    caller.Write("never heard");
    caller.Close();
    ASSERT_TRUE(bench.RunUntilHeard("GONE\r"));
    EXPECT_EQ(bench.program().transcript(), "RING " + address + "\r" + kRingMark + "GONE\r");
  }
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::OnHook);
  bench.RunFor(pc::Seconds(20));
  EXPECT_EQ(bench.program().ring_ends().size(), 1u);
  EXPECT_FALSE(bench.program().ri());

  // The line is free again for the next caller.
  const std::size_t from = bench.program().transcript().size();
  support::Peer next = Ringing();
  EXPECT_EQ(bench.program().TranscriptFrom(from), "RING " + AddressOf(next) + "\r" + kRingMark);
}

// While the line is in use, another caller gets the busy message and is hung up on; the
// program hears nothing of it, even of a caller that talks at once, as a telnet client does.
TEST_F(ExchangeCallInTest, ASecondCallerWhileTheLineIsInUseGetsTheBusyMessage) {
  support::Peer first = Ringing();
  const auto turned_away = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::size_t from = bench.program().transcript().size();
    support::Peer second = Call();
    ASSERT_TRUE(second.open());
    second.Write("\xff\xfd\x01\xff\xfb\x18 hello");
    bool ended = false;
    EXPECT_EQ(ReadToEnd(second, ended), "BUSY\r\n");
    EXPECT_TRUE(ended);
    bench.RunFor(pc::Milliseconds(50));
    EXPECT_EQ(bench.program().TranscriptFrom(from).find("hello"), std::string::npos);
    EXPECT_EQ(bench.program().TranscriptFrom(from).find("RING 127"), std::string::npos);
  };
  turned_away("ringing");
  bench.program().SetHook(true);
  ASSERT_TRUE(bench.RunUntilHeard(kUp));
  turned_away("in a call");
  bench.program().SetHook(false);
  bench.RunFor(pc::Milliseconds(10));
  bench.program().SetHook(true);
  bench.RunFor(pc::Milliseconds(10));
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::DialTone);
  turned_away("off-hook");
  bench.RunFor(pc::Milliseconds(10));
  EXPECT_EQ(bench.exchange().turning_away(), 0u);  // each hung up after its message
}

TEST_F(ExchangeCallInTest, GoingOnHookEndsAnAnsweredCallAtOnce) {
  support::Peer caller = Ringing();
  bench.program().SetHook(true);
  ASSERT_TRUE(bench.RunUntilHeard(kUp));
  bench.program().SetHook(false);
  bool ended = false;
  EXPECT_EQ(ReadToEnd(caller, ended), "");
  EXPECT_TRUE(ended);
  EXPECT_FALSE(bench.program().dcd());
  EXPECT_EQ(bench.exchange().state(), ExchangeTransport::State::OnHook);
}

}  // namespace
