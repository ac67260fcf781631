#include "support/exchange_bench.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "platform/runtime/exchange_words.h"
#include "support/wall_deadline.h"

namespace support {

namespace {

constexpr pc::Nanos kStep = pc::Milliseconds(1);
constexpr std::uint16_t kCom2Base = 0x2F8;

pc::MachineConfig ConfigFor(pc::Clock::Mode mode) {
  pc::MachineConfig config;
  config.mode = mode;
  return config;
}

}  // namespace

ExchangeBench::ExchangeBench(pc::Clock::Mode mode)
    : machine_(ConfigFor(mode)), poller_(machine_.clock()), program_(machine_, kCom2Base) {
  if (!machine_.clock().is_virtual()) machine_.set_host_waiter(&poller_);
}

ExchangeBench::~ExchangeBench() {
  attachment_ = host::Link::Attached();
  machine_.set_host_waiter(nullptr);
}

std::string ExchangeBench::Open(host::ExchangeSettings settings) {
  host::TransportResult opened = host::ExchangeTransport::Open(std::move(settings));
  if (!opened.transport) return opened.error;
  link_ = std::make_unique<host::Link>(kCom, std::move(opened.transport));
  attachment_ = link_->Attach(machine_, kCom, poller_);
  program_.Program();
  program_.SetLines(false, true);
  return "";
}

bool ExchangeBench::Run(const std::function<bool()>& done, pc::Nanos limit) {
  const pc::Nanos end = now() + limit;
  const auto wall_end = DeadlineAfter(kWallLimitMs);
  for (;;) {
    poller_.PollFor(0);
    program_.Serve();
    if (done()) return true;
    const pc::Nanos t = now();
    if (t >= end || WallClock::now() >= wall_end) return false;
    machine_.WaitUntil(std::min({t + kStep, machine_.clock().NextEvent(), end}));
  }
}

void ExchangeBench::RunFor(pc::Nanos time) {
  Run([] { return false; }, time);
}

bool ExchangeBench::RunUntilHeard(std::string_view text, std::size_t from, pc::Nanos limit) {
  return Run(
      [&] {
        const std::string& heard = program_.transcript();
        return heard.size() >= from && heard.find(text, from) != std::string::npos;
      },
      limit);
}

std::string ExchangeBench::Dial(std::string_view number) {
  const std::size_t from = program_.transcript().size();
  program_.SetHook(true);
  program_.Send(number);
  program_.Send("\r");
  const auto outcome = [&] {
    const std::string heard = program_.TranscriptFrom(from);
    if (heard.find(LineProgram::kCarrierUp) != std::string::npos) return true;
    // A line after DIALING's: the outcome.
    using rt::exchange::Progress;
    using rt::exchange::WordsOf;
    const std::size_t dialing_end = heard.find(rt::exchange::kLineEnd);
    if (heard.rfind(WordsOf(Progress::Dialing), 0) != 0) return dialing_end != std::string::npos;
    return dialing_end != std::string::npos &&
           heard.find(rt::exchange::kLineEnd, dialing_end + 1) != std::string::npos &&
           heard.find(WordsOf(Progress::Connect)) == std::string::npos;
  };
  Run(outcome);
  return program_.TranscriptFrom(from);
}

Peer ExchangeBench::Call() { return ConnectTcp(exchange().listen_port()); }

Peer ExchangeBench::Ringing() {
  const std::size_t rings = program_.ring_ends().size();
  Peer caller = Call();
  EXPECT_TRUE(caller.open());
  EXPECT_TRUE(Run([&] { return program_.ring_ends().size() > rings; }));
  return caller;
}

std::string ExchangeBench::ReadToEnd(Peer& peer, bool& ended) {
  std::string got;
  ended = false;
  Run([&] {
    char buffer[512];
    const ssize_t n = recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0;
    return ended;
  });
  return got;
}

}  // namespace support
