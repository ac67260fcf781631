// The modem program where the order of the line's events and the main line matters, wherever
// they fall against each other.
//
// Three moments of a call turn on order: the carrier rising just after the exchange's CONNECT
// line, with the remote's first bytes right behind it (the line's tail is the exchange's, every
// byte after it the call's), the carrier falling just after the remote's last bytes (every one
// of them reaches the computer before NO CARRIER), and the computer's DTR falling just after its
// last bytes (every one of them reaches the remote before the modem goes on-hook). With fixed costs
// virtual time puts each event on the same boundary of the main line run after run; here the
// console writes, which the modem makes at both moments, cost 1 us plus 50 ns per run, over more
// than a frame of the line (86.8 us at 115200), so that in some run each event lands on each
// boundary in turn.
#include <gtest/gtest.h>

#include <string>

#include "hayes_session.h"

namespace {

using hayes_test::kOk;
using hayes_test::Session;
using hayes_test::Word;
using pc::Milliseconds;
using pc::Nanos;

constexpr Nanos kStep = 50;
constexpr int kSteps = 1800;  // 90 us: more than one frame at 115200

bool IsConsoleWrite(rt::Service s) {
  return s == rt::Service::WriteText || s == rt::Service::WriteChar ||
         s == rt::Service::WriteNumber || s == rt::Service::WriteLineEnd;
}

support::ModemRigConfig Costs(Nanos console) {
  support::ModemRigConfig config;
  config.service_cost = [console](rt::Service s) {
    return IsConsoleWrite(s) ? console : pc::kServiceCallCost;
  };
  return config;
}

TEST(HayesTimingSweep, FirstBytesAfterTheCarrierAreTheCalls) {
  int failures = 0;
  for (int k = 0; k < kSteps && failures < 3; ++k) {
    Session r(57600, Costs(pc::kServiceCallCost + kStep * k));
    r.m.Type(Milliseconds(10), "ATE0\rATD1\r");
    r.m.exchange.OnConnected([&] { r.m.rig.peer(2).Send("hello"); });
    r.Until(Milliseconds(200));
    const std::string expected = kOk + Word("CONNECT 57600") + "hello" + Word("NO CARRIER");
    if (r.replies() != expected) {
      ++failures;
      ADD_FAILURE() << "console cost step " << k << ": " << r.replies();
    }
  }
}

TEST(HayesTimingSweep, LastBytesBeforeTheCarrierFallsReachTheComputer) {
  int failures = 0;
  for (int k = 0; k < kSteps && failures < 3; ++k) {
    Session r(57600, Costs(pc::kServiceCallCost + kStep * k));
    r.m.Type(Milliseconds(10), "ATE0S10=1\rATD1\r");
    r.m.exchange.OnConnected([&] {
      r.m.rig.peer(2).Send("bye");
      r.m.exchange.RemoteHangUpAt(r.m.rig.machine.clock().Now());
    });
    r.Until(Milliseconds(400));
    const std::string expected = kOk + Word("CONNECT 57600") + "bye" + Word("NO CARRIER");
    if (r.replies() != expected) {
      ++failures;
      ADD_FAILURE() << "console cost step " << k << ": " << r.replies();
    }
  }
}

// The computer says goodbye and hangs up: its DTR falls after its last stop bit, anywhere over the
// frame that follows, in steps of 50 ns, so that in some run the fall lands on each boundary of
// the main line in turn, before and after the last byte is taken from the ring.
TEST(HayesTimingSweep, TheComputersLastBytesReachTheRemoteBeforeTheHangUp) {
  constexpr Nanos kFrame57600 = 173611;
  const std::string goodbye = "GOODBYE - THANKS FOR CALLING\r\n";
  int failures = 0;
  for (Nanos offset = 0; offset <= kFrame57600 && failures < 3; offset += kStep) {
    Session r;
    r.m.computer.set_dsr(true);
    r.m.Type(Milliseconds(10), "ATE0\rATD1\r");
    r.m.exchange.OnConnected([&] {
      const Nanos start = r.m.rig.machine.clock().Now() + Milliseconds(20);
      r.m.computer.SendAt(start, goodbye);
      const Nanos last_stop = start + static_cast<Nanos>(goodbye.size()) * kFrame57600;
      r.m.computer.At(last_stop + offset, [&] { r.m.computer.set_dsr(false); });
    });
    r.Until(Milliseconds(300));
    const std::string expected = kOk + Word("CONNECT 57600") + Word("NO CARRIER");
    if (r.m.exchange.from_program() != goodbye || r.replies() != expected ||
        r.m.exchange.on_hook_times().size() != 2) {
      ++failures;
      ADD_FAILURE() << "DTR fell " << offset << " ns after the last stop bit: the remote got "
                    << ::testing::PrintToString(r.m.exchange.from_program()) << ", the computer "
                    << ::testing::PrintToString(r.replies());
    }
  }
}

}  // namespace
