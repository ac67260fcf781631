// The exchange's calls sized to the rate they are carried at, with real TCP on loopback and the
// machine in virtual time: a dialled call and an answered one get the receive buffer and the
// segment of call_buffers.h, and what the exchange has read of a remote's stream but not yet
// put onto the line is a read of an eighth of a second of the line and the link's refill level,
// the rest waiting in the kernels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/net/call_buffers.h"
#include "support/exchange_bench.h"
#include "support/host_peer.h"
#include "support/socket_options.h"

namespace {

using host::CallBuffers;
using support::LineProgram;

using support::IntSocketOption;
using support::KernelMinimumReceiveBuffer;

// The exchange at `rate`, taking calls, raw.
class ExchangeAtRate {
 public:
  explicit ExchangeAtRate(std::int32_t rate) {
    host::ExchangeSettings settings;
    settings.telnet = host::TelnetMode::Off;
    settings.listen = host::ListenAddress{};
    settings.call_rate = rate;
    error_ = bench.Open(std::move(settings));
    listener_ = support::Peer(support::ListenOnLoopback(port_, true));
  }

  const std::string& error() const { return error_; }
  // Dials the test's remote; its end of the call.
  support::Peer Dial() {
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    if (bench.Dial(address).find(LineProgram::kCarrierUp) == std::string::npos) return {};
    support::Peer remote;
    bench.Run([&] {
      remote = support::Peer(accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      return remote.open();
    });
    return remote;
  }
  // A caller rings and the program answers; the caller's end of the call.
  support::Peer Answer() {
    support::Peer caller = support::ConnectTcp(bench.exchange().listen_port());
    if (!caller.open() || !bench.Run([&] { return !bench.program().ring_ends().empty(); })) {
      return {};
    }
    bench.program().SetHook(true);
    if (!bench.RunUntilHeard(LineProgram::kCarrierUp)) return {};
    return caller;
  }
  // The exchange's end of the call.
  int ours() { return bench.exchange().call() ? bench.exchange().call()->fd() : -1; }

  support::ExchangeBench bench;

 private:
  std::string error_;
  std::uint16_t port_ = 0;
  support::Peer listener_;
};

TEST(ExchangeCallBuffers, DialledAndAnsweredCallsAreSizedToTheirRate) {
  const int minimum = KernelMinimumReceiveBuffer();
  for (const std::int32_t rate : {2400, 115200}) {
    const CallBuffers expected = CallBuffers::ForLine(rate);
    for (const bool dialled : {true, false}) {
      const std::string what = std::to_string(rate) + (dialled ? " dialled" : " answered");
      ExchangeAtRate exchange(rate);
      ASSERT_EQ(exchange.error(), "");
      const support::Peer remote = dialled ? exchange.Dial() : exchange.Answer();
      ASSERT_TRUE(remote.open()) << what;
      ASSERT_GE(exchange.ours(), 0) << what;
      EXPECT_EQ(IntSocketOption(exchange.ours(), SOL_SOCKET, SO_RCVBUF),
                std::max(2 * expected.receive_buffer, minimum))
          << what;
      const int segment = IntSocketOption(remote.fd(), IPPROTO_TCP, TCP_MAXSEG);
      EXPECT_GT(segment, 0) << what;
      EXPECT_LE(segment, expected.segment) << what;
    }
  }
}

TEST(ExchangeCallBuffers, WhatTheExchangeHoldsOfAStreamIsAReadAndTheRefillLevel) {
  constexpr std::int32_t kRate = 2400;
  constexpr std::size_t kStream = 4000;
  ExchangeAtRate exchange(kRate);
  ASSERT_EQ(exchange.error(), "");
  support::Peer remote = exchange.Dial();
  ASSERT_TRUE(remote.open());
  const std::size_t from = exchange.bench.program().received().size();
  // The remote's kernel takes all of it at once; the exchange's socket, a window of it.
  remote.Write(std::string(kStream, 'x'));
  // The program takes some, then holds the exchange off with RTS.
  ASSERT_TRUE(exchange.bench.Run(
      [&] { return exchange.bench.program().received().size() >= from + 1000; }));
  exchange.bench.program().SetRts(false);
  exchange.bench.RunFor(pc::Milliseconds(200));
  const std::size_t received = exchange.bench.program().received().size() - from;
  ASSERT_NE(exchange.bench.exchange().call(), nullptr);
  // What the exchange has read and the program has not received waits in the link's pacer.
  const std::size_t read = exchange.bench.exchange().call()->bytes_received();
  ASSERT_GE(read, received);
  // A read is an eighth of a second of the line: 30 bytes at 2400 bit/s.
  EXPECT_LE(read - received, host::Link::kRefill + 30);
  int unread = 0;
  ASSERT_EQ(ioctl(exchange.ours(), FIONREAD, &unread), 0);
  std::cout << "received " << received << ", in the pacer " << read - received << ", in the socket "
            << unread << "\n";
  // Let go, the program gets every byte.
  exchange.bench.program().SetRts(true);
  ASSERT_TRUE(exchange.bench.Run(
      [&] { return exchange.bench.program().received().size() >= from + kStream; }));
  EXPECT_EQ(exchange.bench.program().received().substr(from), std::string(kStream, 'x'));
}

}  // namespace
