// The telnet layer of the exchange's calls, each way and in each mode, with real TCP on
// loopback: negotiation answered and never reaching the program, FFh crossing intact as IAC IAC
// on the wire, --telnet auto deciding on the first bytes the other end sends (a negotiation, or
// raw with every byte as it came, so that a call that starts raw stays raw whatever comes
// later) and saying in CONNECT what it decided, and the text a remote sends before it can have
// seen the answer to its offer of binary read as text, however the reads cut it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/link/exchange/exchange_transport.h"
#include "support/exchange_bench.h"
#include "support/host_peer.h"

namespace {

using host::TelnetMode;
using support::LineProgram;

// Telnet's bytes, spelt out.
const std::string kIac = "\xff";
const std::string kWill = "\xff\xfb";
const std::string kDo = "\xff\xfd";
const std::string kEcho = "\x01";
const std::string kSga = "\x03";

class ExchangeTelnetTest : public ::testing::Test {
 protected:
  void Open(TelnetMode mode) {
    host::ExchangeSettings settings;
    settings.telnet = mode;
    settings.listen = host::ListenAddress{};
    ASSERT_EQ(bench.Open(std::move(settings)), "");
  }
  // An outgoing call to a remote of the test's own; the remote's end.
  support::Peer DialOut() {
    std::uint16_t port = 0;
    listener_ = support::ListenOnLoopback(port, true);
    const std::string heard = bench.Dial("127.0.0.1:" + std::to_string(port));
    EXPECT_NE(heard.find(LineProgram::kCarrierUp), std::string::npos) << heard;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return support::Peer(fd);
  }
  // An incoming call, answered after the caller has said `first`; the caller's end.
  support::Peer CallIn(const std::string& first) {
    support::Peer caller = support::ConnectTcp(bench.exchange().listen_port());
    caller.Write(first);
    EXPECT_TRUE(bench.Run([&] { return !bench.program().ring_ends().empty(); }));
    before_answer_ = caller.Drain();
    bench.program().SetHook(true);
    EXPECT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp));
    return caller;
  }
  // What `peer` has received once the machine has run for a while.
  std::string Settle(support::Peer& peer) {
    std::string got;
    bench.Run(
        [&] {
          got += peer.Drain();
          return false;
        },
        pc::Milliseconds(100));
    return got;
  }
  // What the program received after `from`, once `count` bytes have come.
  std::string ProgramGets(std::size_t from, std::size_t count) {
    bench.Run([&] { return bench.program().received().size() >= from + count; });
    return bench.program().received().substr(from);
  }
  std::size_t received_so_far() { return bench.program().received().size(); }

  ~ExchangeTelnetTest() override {
    if (listener_ >= 0) close(listener_);
  }

  support::ExchangeBench bench;
  std::string before_answer_;  // what a caller got before it was answered

 private:
  int listener_ = -1;
};

TEST_F(ExchangeTelnetTest, AutoOutgoingTurnsTelnetClientWhenTheRemoteNegotiatesFirst) {
  Open(TelnetMode::Auto);
  support::Peer remote = DialOut();
  EXPECT_EQ(bench.program().received().find("CONNECT 127.0.0.1:") != std::string::npos, true);
  EXPECT_NE(bench.program().received().find(" auto\r"), std::string::npos);
  const std::size_t from = received_so_far();
  remote.Write(kWill + kEcho + kWill + kSga + "hi" + kIac + kIac + "!");
  EXPECT_EQ(ProgramGets(from, 4), "hi\xff!");
  const std::string answers = Settle(remote);
  EXPECT_NE(answers.find(kDo + kEcho), std::string::npos);
  EXPECT_NE(answers.find(kDo + kSga), std::string::npos);
  ASSERT_NE(bench.exchange().call(), nullptr);
  EXPECT_TRUE(bench.exchange().call()->telnet());

  bench.program().Send("\xffx");
  EXPECT_EQ(Settle(remote), kIac + kIac + "x");
}

TEST_F(ExchangeTelnetTest, AutoOutgoingStaysRawWhenTheRemoteStartsRaw) {
  Open(TelnetMode::Auto);
  support::Peer remote = DialOut();
  const std::size_t from = received_so_far();
  remote.Write("hello");
  EXPECT_EQ(ProgramGets(from, 5), "hello");
  remote.Write(kDo + kEcho + kIac + kIac);  // FFh later is data
  EXPECT_EQ(ProgramGets(from, 10), "hello" + kDo + kEcho + kIac + kIac);
  bench.program().Send("\xff\r");
  EXPECT_EQ(Settle(remote), "\xff\r");
  EXPECT_FALSE(bench.exchange().call()->telnet());
}

TEST_F(ExchangeTelnetTest, OnOutgoingIsAClientFromTheStart) {
  Open(TelnetMode::On);
  support::Peer remote = DialOut();
  EXPECT_NE(bench.program().received().find(" telnet\r"), std::string::npos);
  EXPECT_EQ(Settle(remote), "");  // a client offers nothing first
  const std::size_t from = received_so_far();
  remote.Write("a" + kIac + kIac + "b");
  EXPECT_EQ(ProgramGets(from, 3),
            "a\xff"
            "b");
  bench.program().Send("\xff");
  EXPECT_EQ(Settle(remote), kIac + kIac);
}

TEST_F(ExchangeTelnetTest, OnIncomingOffersTheServersOptionsAtTheAnswer) {
  Open(TelnetMode::On);
  support::Peer caller = CallIn("");
  EXPECT_EQ(before_answer_, "");
  const std::string offers = Settle(caller);
  EXPECT_EQ(offers.substr(0, 1), kIac);
  EXPECT_NE(offers.find(kWill + kEcho), std::string::npos);
  EXPECT_NE(offers.find(kWill + kSga), std::string::npos);
  const std::size_t from = received_so_far();
  caller.Write("x" + kIac + kIac + "y");
  EXPECT_EQ(ProgramGets(from, 3), "x\xffy");
}

// A telnet client negotiates as soon as it connects: the exchange answers it as a server once
// the call is answered, and the negotiation never reaches the program.
TEST_F(ExchangeTelnetTest, AutoIncomingTurnsTelnetServerWhenTheCallerNegotiatesFirst) {
  Open(TelnetMode::Auto);
  const std::size_t from_ring = 0;
  support::Peer caller = CallIn(kDo + kSga + "x" + kIac + kIac + "y");
  const std::size_t connect = bench.program().received().find("CONNECT", from_ring);
  ASSERT_NE(connect, std::string::npos);
  const std::size_t data = bench.program().received().find('\r', connect) + 1;
  EXPECT_EQ(ProgramGets(data, 3), "x\xffy");
  const std::string answers = Settle(caller);
  EXPECT_NE(answers.find(kWill + kSga), std::string::npos);
  EXPECT_NE(answers.find(kWill + kEcho), std::string::npos);
  EXPECT_TRUE(bench.exchange().call()->telnet());
}

TEST_F(ExchangeTelnetTest, OffCarriesTelnetsBytesAsData) {
  Open(TelnetMode::Off);
  support::Peer remote = DialOut();
  const std::size_t from = received_so_far();
  remote.Write(kWill + kEcho + kIac + kIac);
  EXPECT_EQ(ProgramGets(from, 5), kWill + kEcho + kIac + kIac);
  bench.program().Send("\xff");
  EXPECT_EQ(Settle(remote), kIac);
}

// ---- a call's bytes, read by the test itself ----

// A call of the exchange's on one end of a loopback connection, the remote's end the other,
// read and decoded here in pieces of the test's choosing, as the link does it.
class CallPair {
 public:
  explicit CallPair(TelnetMode mode) {
    std::uint16_t port = 0;
    const int listener = support::ListenOnLoopback(port);
    remote_ = support::ConnectTcp(port);
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    close(listener);
    call_ = std::make_unique<host::ExchangeCall>(sys::UniqueFd(fd), host::SocketAddress{},
                                                 host::ExchangeCall::Direction::Outgoing, mode,
                                                 host::CallBuffers::ForLine(57600).read_size);
    call_->Begin();
  }
  support::Peer& remote() { return remote_; }
  host::ExchangeCall& call() { return *call_; }

  // Waits until `count` bytes wait in the call's socket (loopback delivers at once, nearly).
  bool Waiting(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      int n = 0;
      if (ioctl(call_->fd(), FIONREAD, &n) == 0 && static_cast<std::size_t>(n) >= count) {
        return true;
      }
      pollfd p{call_->fd(), POLLIN, 0};
      poll(&p, 1, 1);
    }
    return false;
  }
  // Reads `count` bytes from the socket and decodes them; what the program got of them.
  std::string ReadAndDecode(std::size_t count) {
    std::vector<std::uint8_t> buffer(count);
    const ssize_t n = call_->Read(buffer.data(), count);
    EXPECT_EQ(n, static_cast<ssize_t>(count));
    return Decode(std::string(buffer.begin(), buffer.begin() + std::max<ssize_t>(n, 0)));
  }
  // Decodes `bytes` as if read; what the program got.
  std::string Decode(const std::string& bytes) {
    std::vector<pc::Frame> frames;
    call_->Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), frames);
    std::string got;
    for (const pc::Frame& f : frames) got += static_cast<char>(f.data);
    return got;
  }
  // The remote hangs up: what the call still held.
  std::string End() {
    const std::vector<std::uint8_t> held = call_->TakeHeld();
    return {held.begin(), held.end()};
  }

 private:
  support::Peer remote_;
  std::unique_ptr<host::ExchangeCall> call_;
};

struct OpeningCase {
  const char* name;
  std::string first;  // the first bytes the other end sends
  bool telnet;        // what auto makes of them
  std::string data;   // what the program gets
};

const OpeningCase kOpenings[] = {
    {"IAC and a NUL is no command", std::string("\xff\x00\x01\x02", 4), false,
     std::string("\xff\x00\x01\x02", 4)},
    {"a doubled FFh is data, not a negotiation", "\xff\xff\x10", false, "\xff\xff\x10"},
    {"IAC NOP starts no negotiation", "\xff\xf1x", false, "\xff\xf1x"},
    {"IAC SE alone starts none", "\xff\xf0", false, "\xff\xf0"},
    {"IAC and a letter",
     "\xff"
     "A\xff\xfb\x01",
     false,
     "\xff"
     "A\xff\xfb\x01"},
    {"a lone FFh, then the remote hangs up", "\xff", false, "\xff"},
    {"raw first, a negotiation later is data", "x\xff\xfb\x01", false, "x\xff\xfb\x01"},
    {"WILL", "\xff\xfb\x01hi", true, "hi"},
    {"WONT", "\xff\xfc\x01hi", true, "hi"},
    {"DO", "\xff\xfd\x03hi", true, "hi"},
    {"DONT", "\xff\xfe\x03hi", true, "hi"},
    {"SB", "\xff\xfa\x18\x01\xff\xf0hi", true, "hi"},
};

// Whatever the reads make of the first bytes: in two reads cut anywhere, or a byte at a time.
TEST(ExchangeCallAuto, DecidesOnARealNegotiationAndOtherwiseGivesEveryByteAsItCame) {
  for (const OpeningCase& c : kOpenings) {
    for (std::size_t cut = 0; cut <= c.first.size() + 1; ++cut) {
      const bool bytewise = cut == c.first.size() + 1;
      SCOPED_TRACE(::testing::Message()
                   << c.name << (bytewise ? ", a byte at a time" : ", cut after ")
                   << (bytewise ? "" : std::to_string(cut)));
      CallPair pair(TelnetMode::Auto);
      std::string got;
      if (bytewise) {
        for (const char b : c.first) got += pair.Decode(std::string(1, b));
      } else {
        got += pair.Decode(c.first.substr(0, cut));
        got += pair.Decode(c.first.substr(cut));
      }
      got += pair.End();
      EXPECT_EQ(got, c.data);
      EXPECT_EQ(pair.call().telnet(), c.telnet);
      EXPECT_STREQ(pair.call().mode_name(), c.telnet ? "telnet" : "raw");
      EXPECT_EQ(pair.call().bytes_received(), c.data.size());
    }
  }
}

TEST(ExchangeCallAuto, DecidesOnWhatWaitsInTheSocketAndLeavesItThere) {
  struct Case {
    std::string waiting;
    bool decided;
    const char* mode;
  };
  const Case kCases[] = {
      {"", false, "auto"},       {"\xff", false, "auto"}, {"\xff\xfb\x01", true, "telnet"},
      {"\xff\xff", true, "raw"}, {"hello", true, "raw"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.waiting.size() << " bytes waiting, " << c.mode);
    CallPair pair(TelnetMode::Auto);
    pair.remote().Write(c.waiting);
    ASSERT_TRUE(pair.Waiting(c.waiting.size()));
    EXPECT_EQ(pair.call().DecideOnWaiting(), c.decided);
    EXPECT_STREQ(pair.call().mode_name(), c.mode);
    EXPECT_TRUE(pair.Waiting(c.waiting.size()));  // looked at, not taken
  }
}

// The remote offers binary and sends a line in the same burst: what it sent before it could
// see the DO is text, its CR NUL a bare CR, however the link's reads cut what waits in the
// socket.
TEST(ExchangeCallTelnet, WhatTheRemoteSentBeforeItSawTheDoIsTextHoweverTheReadsCutIt) {
  const std::string burst(
      "\xff\xfb\x00"
      "A\r\0B\r\nC",
      10);
  for (std::size_t first = 1; first < burst.size(); ++first) {
    for (std::size_t second = 0; first + second < burst.size(); ++second) {
      SCOPED_TRACE(::testing::Message() << "reads of " << first << ", " << second << " and "
                                        << burst.size() - first - second);
      CallPair pair(TelnetMode::On);
      pair.remote().Write(burst);
      ASSERT_TRUE(pair.Waiting(burst.size()));
      std::string got = pair.ReadAndDecode(first);
      if (second > 0) got += pair.ReadAndDecode(second);
      got += pair.ReadAndDecode(burst.size() - first - second);
      EXPECT_EQ(got, "A\rB\r\nC");
      EXPECT_EQ(pair.remote().Read(3, 1000), "\xff\xfd" + std::string(1, '\0'));
    }
  }
}

// A banner far longer than a read of the link's, sent with the offer of binary: all of it
// had arrived before the DO was given, so all of it is text. What the remote sends once it
// has the DO is binary.
TEST_F(ExchangeTelnetTest, ABannerSentWithTheOfferOfBinaryIsTextAndBinaryFollowsTheDo) {
  Open(TelnetMode::Auto);
  support::Peer remote = DialOut();
  std::string banner;
  std::string text;
  for (int line = 0; line < 100; ++line) {
    banner += "line " + std::to_string(line) + std::string("\r\0", 2) + "\r\n";
    text += "line " + std::to_string(line) + "\r\r\n";
  }
  const std::size_t from = received_so_far();
  remote.Write(kWill + std::string(1, '\0') + banner);
  EXPECT_EQ(ProgramGets(from, text.size()), text);
  EXPECT_EQ(remote.Read(3, 5000), kDo + std::string(1, '\0'));
  const std::string binary("\r\0\r\0x", 5);
  remote.Write(binary);
  EXPECT_EQ(ProgramGets(from + text.size(), binary.size()), binary);
}

// ---- what CONNECT says of an auto call ----

// The other end's first bytes, there before CONNECT, make it say telnet or raw; a remote that
// says nothing for the wait is connected as auto, and its first bytes decide later.
TEST_F(ExchangeTelnetTest, AutoOutgoingSaysInConnectWhatTheRemotesFirstBytesMadeOfTheCall) {
  struct Case {
    const char* name;
    std::string first;
    const char* mode;
  };
  const Case kCases[] = {
      {"a telnet server negotiates at once", kWill + kEcho + "Welcome", "telnet"},
      {"a raw remote greets", "Welcome", "raw"},
      {"a raw remote's first byte is FFh", std::string("\xff\x00", 2), "raw"},
      {"a remote that says nothing", "", "auto"},
  };
  Open(TelnetMode::Auto);
  std::uint16_t port = 0;
  const int listener = support::ListenOnLoopback(port, true);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = bench.program().transcript().size();
    const pc::Nanos dialled = bench.now();
    bench.program().SetHook(true);
    bench.program().Send(address + "\r");
    support::Peer remote;
    ASSERT_TRUE(bench.Run([&] {
      remote = support::Peer(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      return remote.open();
    }));
    remote.Write(c.first);
    ASSERT_TRUE(bench.RunUntilHeard(LineProgram::kCarrierUp, from));
    EXPECT_NE(bench.program().TranscriptFrom(from).find("CONNECT " + address + " " + c.mode + "\r"),
              std::string::npos)
        << bench.program().TranscriptFrom(from);
    if (c.first.empty()) {
      EXPECT_GE(bench.now() - dialled, host::ExchangeTransport::kFirstBytesWait);
      EXPECT_LT(bench.now() - dialled,
                host::ExchangeTransport::kFirstBytesWait + pc::Milliseconds(100));
    } else {
      EXPECT_LT(bench.now() - dialled, host::ExchangeTransport::kFirstBytesWait);
    }
    bench.program().SetHook(false);
    bench.RunFor(pc::Milliseconds(10));
  }
  close(listener);
}

TEST_F(ExchangeTelnetTest, AutoIncomingSaysInConnectWhatTheCallersFirstBytesMadeOfTheCall) {
  Open(TelnetMode::Auto);
  CallIn(kDo + kSga);
  EXPECT_NE(bench.program().received().find(" telnet\r"), std::string::npos)
      << bench.program().received();
}

}  // namespace
