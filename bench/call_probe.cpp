// Measures a call through the built program from outside, as the computer on its COM1 pty and
// the far end of the call (a loopback TCP remote of the probe's own) see it:
//
//   throughput  each way, with both ends reading as fast as they can: bytes per second from the
//               first byte received to the last, as a fraction of COM1's line rate (10 bits a
//               byte, 8N1), every byte checked; and the modem's processor time meanwhile
//               (the time its threads ran, from /proc/PID/task/*/schedstat) as a share of one
//               core
//   latency     of one byte written on COM1 until the remote has it (one way) and until the
//               remote's echo is back on COM1 (round trip), over some hundreds of trips: median
//               and 99th percentile, against the limit: the frames the byte crosses (COM1 at its
//               speed, COM2 at 115200: two one way, four there and back) plus the same trip
//               through a plain relay (a process copying between a pty and a TCP socket at
//               once), measured trip by trip in turn with the modem
//   dial        from ATDT's CR written to CONNECT's CR LF read, over some calls (the remote
//               hangs up each, and NO CARRIER ends it)
//
// The modem runs with --telnet off, so the call is raw TCP and every byte value passes as is.
//
// Usage: call_probe BINARY [TRIPS [CALLS [SECONDS]]]    (defaults: 500, 20 and 4 s per transfer)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_io.h"
#include "probe_measure.h"
#include "probe_modem.h"
#include "probe_relay.h"

namespace {

using probe::Clock;
using probe::CpuSeconds;
using probe::Dial;
using probe::Fail;
using probe::HangUp;
using probe::kBitsPerByte;
using probe::kExchangeBps;
using probe::Ms;
using probe::Percentile;
using probe::Seconds;
using probe::SetNonBlocking;

struct Transfer {
  double fraction = 0;  // of the line rate
  double first_ms = 0;  // from the start until the first byte arrived
  double cpu_share = 0;
  std::size_t bytes = 0;
  bool exact = true;
};

struct Row {
  int speed;
  Transfer to_remote;
  Transfer to_computer;
  Transfer both_to_remote;
  Transfer both_to_computer;
  Transfer later_to_remote;  // both at once again, on a call after the first
  Transfer later_to_computer;
  std::vector<double> one_way, round, relay_one_way, relay_round;
  std::vector<double> dial_ms;
  double idle_cpu_share;
};

// Sends `up` seconds' worth of the line rate from the computer to the remote and `down`
// seconds' worth the other way, at once, both ends writing and reading as fast as they can;
// every byte value in turn, checked where it arrives. A way with nothing to send is left out.
void Pump(int computer, int remote, int speed, double up, double down, pid_t modem,
          Transfer& to_remote, Transfer& to_computer) {
  const double line_bytes_per_s = speed / kBitsPerByte;
  struct Way {
    int from;
    int to;
    std::size_t total;
    std::string data;
    std::size_t written;
    std::size_t received;
    Clock::time_point first;
    Clock::time_point last;
    bool exact;
  };
  Way ways[2] = {
      {computer, remote, static_cast<std::size_t>(line_bytes_per_s * up), {}, 0, 0, {}, {}, true},
      {remote,
       computer,
       static_cast<std::size_t>(line_bytes_per_s * down),
       {},
       0,
       0,
       {},
       {},
       true}};
  for (Way& way : ways) {
    way.data.resize(way.total);
    for (std::size_t i = 0; i < way.total; ++i)
      way.data[i] =
          static_cast<char>((i * 7 + i / 256 + static_cast<std::size_t>(way.from)) & 0xFF);
  }
  SetNonBlocking(computer, true);
  SetNonBlocking(remote, true);
  const double cpu_before = CpuSeconds(modem);
  const auto wall_before = Clock::now();
  const auto give_up = wall_before + std::chrono::duration<double>(std::max(up, down) * 3 + 5);
  while ((ways[0].received < ways[0].total || ways[1].received < ways[1].total) &&
         Clock::now() < give_up) {
    // Side 0 is the computer: it writes way 0 and reads way 1; side 1 the other way round.
    pollfd p[2] = {{computer, POLLIN, 0}, {remote, POLLIN, 0}};
    for (int side = 0; side < 2; ++side) {
      if (ways[side].written < ways[side].total) p[side].events |= POLLOUT;
    }
    if (poll(p, 2, 1000) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      Way& out = ways[side];
      Way& in = ways[1 - side];
      if ((p[side].revents & POLLOUT) && out.written < out.total) {
        const ssize_t n = write(out.from, out.data.data() + out.written,
                                std::min<std::size_t>(4096, out.total - out.written));
        if (n > 0) out.written += static_cast<std::size_t>(n);
      }
      if (p[side].revents & POLLIN) {
        char buffer[65536];
        const ssize_t n = read(in.to, buffer, sizeof buffer);
        if (n <= 0) continue;
        const auto now = Clock::now();
        if (in.received == 0) in.first = now;
        in.last = now;
        for (ssize_t i = 0; i < n; ++i) {
          const std::size_t at = in.received + static_cast<std::size_t>(i);
          if (at >= in.total || buffer[i] != in.data[at]) in.exact = false;
        }
        in.received += static_cast<std::size_t>(n);
      }
    }
  }
  const double cpu_share = (CpuSeconds(modem) - cpu_before) / Seconds(Clock::now() - wall_before);
  Transfer* results[2] = {&to_remote, &to_computer};
  for (int w = 0; w < 2; ++w) {
    Transfer& t = *results[w];
    const Way& way = ways[w];
    t.bytes = way.received;
    t.exact = way.exact && way.received == way.total;
    // The first byte only starts the clock: the rate is that of the ones after it.
    t.fraction = way.received > 1 ? static_cast<double>(way.received - 1) /
                                        Seconds(way.last - way.first) / line_bytes_per_s
                                  : 0;
    t.cpu_share = cpu_share;
    t.first_ms = Ms(way.first - wall_before);
  }
  SetNonBlocking(computer, false);
  SetNonBlocking(remote, false);
}

Row Measure(const char* binary, int speed, int trips, int calls, double seconds) {
  Row row{};
  row.speed = speed;
  std::uint16_t port = 0;
  const int listener = probe::Listen(port);
  probe::Modem modem = probe::StartModem(binary, speed);
  probe::Command(modem, "ATE0\r", "OK\r\n");

  const int remote = Dial(modem, listener, port);
  // The call up with nothing on it, for comparison with the transfers.
  const double idle_before = CpuSeconds(modem.pid);
  const auto idle_wall = Clock::now();
  sleep(2);
  row.idle_cpu_share = (CpuSeconds(modem.pid) - idle_before) / Seconds(Clock::now() - idle_wall);
  Transfer unused;
  Pump(modem.com1, remote, speed, seconds, 0, modem.pid, row.to_remote, unused);
  Pump(modem.com1, remote, speed, 0, seconds, modem.pid, unused, row.to_computer);
  Pump(modem.com1, remote, speed, seconds, seconds, modem.pid, row.both_to_remote,
       row.both_to_computer);

  probe::Relay relay = probe::StartRelay(listener, port);
  const std::vector<probe::Trips> times =
      probe::TripsInTurn({{modem.com1, remote}, {relay.computer, relay.remote}}, trips);
  row.one_way = times[0].one_way;
  row.round = times[0].round;
  row.relay_one_way = times[1].one_way;
  row.relay_round = times[1].round;
  probe::StopRelay(relay);
  HangUp(modem, remote);

  for (int i = 0; i < calls; ++i) {
    double ms = 0;
    const int call = Dial(modem, listener, port, &ms);
    row.dial_ms.push_back(ms);
    HangUp(modem, call);
  }
  const int later = Dial(modem, listener, port);
  Pump(modem.com1, later, speed, seconds, seconds, modem.pid, row.later_to_remote,
       row.later_to_computer);
  HangUp(modem, later);
  probe::StopModem(modem);
  close(listener);
  return row;
}

void PrintTransfer(const char* name, int speed, const Transfer& t) {
  std::printf(
      "  %-30s %7.4f of %6d bps  (%zu bytes, %s, first after %7.1f ms)   modem CPU %5.2f %% of a "
      "core\n",
      name, t.fraction, speed, t.bytes, t.exact ? "exact" : "NOT EXACT", t.first_ms,
      t.cpu_share * 100);
}

void PrintLatency(const char* name, const std::vector<double>& ours,
                  const std::vector<double>& relay, double frames_ms) {
  const double limit = frames_ms + Percentile(relay, 0.5);
  std::printf(
      "  %-10s modem median %.3f ms, p99 %.3f ms | relay median %.3f ms, p99 %.3f ms | limit "
      "%.3f + %.3f = %.3f ms | median / limit %.3f\n",
      name, Percentile(ours, 0.5), Percentile(ours, 0.99), Percentile(relay, 0.5),
      Percentile(relay, 0.99), frames_ms, Percentile(relay, 0.5), limit,
      Percentile(ours, 0.5) / limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: call_probe BINARY [TRIPS [CALLS [SECONDS]]]");
  const int trips = argc > 2 ? std::atoi(argv[2]) : 500;
  const int calls = argc > 3 ? std::atoi(argv[3]) : 20;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 4;
  signal(SIGPIPE, SIG_IGN);
  for (const int speed : {57600, 115200}) {
    const Row row = Measure(argv[1], speed, trips, calls, seconds);
    const double frame_ms = kBitsPerByte / speed * 1000;
    const double exchange_frame_ms = kBitsPerByte / kExchangeBps * 1000;
    std::printf("COM1 at %d bps:\n", speed);
    PrintTransfer("computer -> remote", speed, row.to_remote);
    PrintTransfer("remote -> computer", speed, row.to_computer);
    PrintTransfer("both at once, to the remote", speed, row.both_to_remote);
    PrintTransfer("both at once, to the computer", speed, row.both_to_computer);
    PrintTransfer("both at once, a later call,", speed, row.later_to_remote);
    PrintTransfer("  to the remote / computer", speed, row.later_to_computer);
    std::printf("  call up, nothing on it:        modem CPU %5.2f %% of a core\n",
                row.idle_cpu_share * 100);
    std::printf("  one byte, %d trips, in turn with the relay:\n", trips);
    PrintLatency("one way", row.one_way, row.relay_one_way, frame_ms + exchange_frame_ms);
    PrintLatency("round trip", row.round, row.relay_round, 2 * (frame_ms + exchange_frame_ms));
    std::printf("  ATDT to CONNECT, %d calls: median %.2f ms, p99 %.2f ms, max %.2f ms\n", calls,
                Percentile(row.dial_ms, 0.5), Percentile(row.dial_ms, 0.99),
                Percentile(row.dial_ms, 1.0));
    std::fflush(stdout);
  }
  return 0;
}
