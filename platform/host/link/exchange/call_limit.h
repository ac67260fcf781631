// How often one address may call (--call-limit): at most `limit` calls in any minute. Bots
// connect, drop at once and connect again; a bulletin board that answers each of them does
// nothing else. A call counts when it rings the line, so that callers turned away busy use up
// nothing; a caller over the limit is turned away with the busy text without ringing.
//
// The time is the machine's clock, so that a test runs the minute in virtual time. What is
// remembered is bounded: the times of the last `limit` calls of each address, for at most
// kAddresses addresses; past that the address heard from least recently is forgotten first,
// which can only let a call through, never turn one away.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "platform/host/net/tcp_address.h"
#include "platform/pc/clock.h"

namespace host {

class CallLimit {
 public:
  static constexpr pc::Nanos kWindow = pc::Seconds(60);
  static constexpr std::size_t kAddresses = 4096;

  // `limit` calls a minute from one address; 0: any number.
  explicit CallLimit(int limit) : limit_(limit) {}

  // Whether a call from `caller` at `now` may ring; if it may, it is counted.
  bool Admit(const SocketAddress& caller, pc::Nanos now);

  // The addresses remembered now.
  std::size_t addresses() const { return calls_.size(); }

 private:
  struct Calls {
    std::deque<pc::Nanos> times;  // oldest first, at most limit_
    pc::Nanos last_heard = 0;
  };
  void ForgetOne();

  int limit_;
  std::map<std::string, Calls> calls_;  // by the address without its port
};

}  // namespace host
