// What waits in the modem for the computer's line, in virtual time, at speeds from 300 bit/s to
// 115200: a remote that sends as fast as the modem takes it (the exchange held off only by RTS)
// never has more than a second of COM1's line waiting in the modem, and the OK after +++ comes
// within the guard time and a second of line, whatever the call was sending meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "hayes_session.h"

namespace {

using hayes_test::Session;
using pc::Milliseconds;
using pc::Nanos;
using pc::Seconds;

constexpr std::int32_t kSpeeds[] = {300, 2400, 9600, 57600, 115200};
// S12 = 50: the escape's guard time.
constexpr Nanos kGuard = Milliseconds(1000);
// Bytes of each of the two UARTs' registers on the way (COM2's receive buffer, COM1's holding
// and shift registers) beyond the rings.
constexpr std::size_t kInRegisters = 3;

pc::FrameFormat Format(std::int32_t speed) {
  return pc::FrameFormat{static_cast<double>(speed), 8, pc::Parity::None, 1};
}

// A call at `speed` in which the remote, from the moment it is connected, sends `seconds` of
// COM1's line of 'x' as fast as the modem takes them; the computer receives everything.
struct StreamingCall {
  StreamingCall(std::int32_t speed, std::int64_t seconds)
      : session(speed), stream(static_cast<std::size_t>(speed / 10 * seconds), 'x') {
    session.m.computer.set_format(Format(speed));
    session.m.Type(Milliseconds(10), "ATE0\rATD1\r");
    session.m.computer.on_receive([this](const support::ScriptedPeer::Received& r) {
      if (r.data == 'x') ++delivered;
    });
    session.m.exchange.OnConnected([this] {
      connected_at = Now();
      session.m.exchange.RemoteSendAt(connected_at, stream);
    });
  }
  Nanos Now() { return session.m.rig.machine.clock().Now(); }
  // The stream's bytes the remote has sent so far.
  std::size_t sent() {
    const std::size_t queued = session.m.rig.peer(2).queued();
    return connected_at == 0 ? 0 : stream.size() - std::min(queued, stream.size());
  }

  Session session;
  std::string stream;
  Nanos connected_at = 0;
  std::size_t delivered = 0;
};

TEST(HayesBacklog, ARemoteThatSendsAsFastAsItMayIsNeverMoreThanASecondOfLineAhead) {
  for (const std::int32_t speed : kSpeeds) {
    StreamingCall call(speed, 4);
    std::size_t most = 0;
    // A look every 10 ms of the stream's first three seconds.
    for (Nanos at = Milliseconds(500); at < Seconds(4); at += Milliseconds(10)) {
      call.session.m.computer.At(at, [&] {
        if (call.connected_at == 0) return;
        most = std::max(most, call.sent() - call.delivered);
      });
    }
    call.session.Until(Seconds(4));
    ASSERT_NE(call.connected_at, 0) << speed;
    ASSERT_GT(call.delivered, 0u) << speed;
    // A second of COM1's line is a tenth of its bit rate in bytes.
    EXPECT_LE(most, static_cast<std::size_t>(speed / 10) + kInRegisters) << speed;
    std::cout << speed << " bit/s: at most " << most
              << " bytes of the remote's waited in the modem\n";
  }
}

TEST(HayesBacklog, TheOkAfterTheEscapeComesWithinTheGuardAndASecondOfLine) {
  for (const std::int32_t speed : kSpeeds) {
    StreamingCall call(speed, 8);
    Nanos last_plus = 0;
    call.session.m.exchange.OnConnected([&] {
      call.connected_at = call.Now();
      call.session.m.exchange.RemoteSendAt(call.connected_at, call.stream);
      const Nanos plus_at = call.connected_at + Milliseconds(1500);
      call.session.m.computer.SendAt(plus_at, "+++");
      last_plus = plus_at + 3 * Format(speed).FrameTime();
    });
    call.session.Until(Seconds(8));
    ASSERT_NE(last_plus, 0) << speed;
    // The OK's last byte, the first OK after the escape.
    const auto& received = call.session.m.computer.received();
    std::string text;
    Nanos ok_at = 0;
    for (const support::ScriptedPeer::Received& r : received) {
      if (r.time < last_plus) continue;
      text += static_cast<char>(r.data);
      if (text.ends_with("\r\nOK\r\n")) {
        ok_at = r.time;
        break;
      }
    }
    ASSERT_NE(ok_at, 0) << speed;
    EXPECT_GE(ok_at - last_plus, kGuard) << speed;
    EXPECT_LE(ok_at - last_plus, kGuard + Seconds(1)) << speed;
    std::cout << speed << " bit/s: OK " << (ok_at - last_plus) / Milliseconds(1)
              << " ms after the last +\n";
  }
}

}  // namespace
