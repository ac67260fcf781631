#include "platform/host/link/exchange/dialer.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace host {

namespace {

// Higher is preferred as the outcome of a dial that nothing answered.
int Preference(DialOutcome outcome) {
  switch (outcome) {
    case DialOutcome::Busy:
      return 3;
    case DialOutcome::NoAnswer:
      return 2;
    case DialOutcome::NoCarrier:
      return 1;
    case DialOutcome::NoDialtone:
    case DialOutcome::Connected:
      break;
  }
  return 0;
}

}  // namespace

DialOutcome OutcomeOfConnectError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return DialOutcome::Busy;
    case ETIMEDOUT:
      return DialOutcome::NoAnswer;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
      return DialOutcome::NoDialtone;
    default:
      return DialOutcome::NoCarrier;
  }
}

Dialer::Dialer(LinkSide& link, NameLookups& lookups, const CallBuffers& buffers, Done done)
    : done_(std::move(done)),
      connector_(
          link, &lookups, [this](ConnectResult result) { Finished(std::move(result)); },
          [buffers](int fd) { SetCallBuffers(fd, buffers); }) {}

void Dialer::Finished(ConnectResult result) {
  DialResult dialled;
  if (result.socket) {
    dialled.outcome = DialOutcome::Connected;
    dialled.socket = std::move(result.socket);
    dialled.address = result.address;
    done_(std::move(dialled));
    return;
  }
  // The failure that says most; the first of those that say as much.
  const auto best = std::ranges::max_element(result.failures, [](const ConnectFailure& a,
                                                                 const ConnectFailure& b) {
    return Preference(OutcomeOfConnectError(a.error)) < Preference(OutcomeOfConnectError(b.error));
  });
  if (best != result.failures.end()) {
    dialled.outcome = OutcomeOfConnectError(best->error);
    dialled.reason = best->where + ": " + best->why;
  }
  done_(std::move(dialled));
}

}  // namespace host
