// The driver's soak as a benchmark: four ports at 115200 bit/s on two shared IRQs, both
// directions busy, for ten virtual minutes per iteration. Reports how many virtual seconds run
// per wall second, and how many interrupts the driver serves per byte moved (bytes read by the
// main line plus bytes received by the peers).
#include <benchmark/benchmark.h>

#include "support/driver_soak.h"

namespace {

void BM_DriverSoak(benchmark::State& state) {
  support::SoakOptions options;
  options.duration = pc::Seconds(state.range(0));
  options.random_start = 20240611;
  double virtual_seconds = 0;
  double interrupts = 0;
  double bytes = 0;
  bool clean = true;
  for (auto _ : state) {
    const support::SoakResult r = support::RunSoak(options);
    virtual_seconds += static_cast<double>(r.virtual_time) / 1e9;
    interrupts += static_cast<double>(r.interrupts);
    bytes += static_cast<double>(r.bytes_moved());
    for (const auto& p : r.ports) {
      clean = clean && p.read == p.peer_sent && p.read_mismatches == 0 && p.lost_reported == 0 &&
              p.peer_received == p.queued && p.peer_mismatches == 0 && p.send_failures == 0;
    }
  }
  if (!clean) state.SkipWithError("the soak lost or corrupted bytes");
  state.counters["virtual_s_per_wall_s"] =
      benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["interrupts_per_byte"] = bytes > 0 ? interrupts / bytes : 0;
  state.counters["bytes"] = bytes;
}

BENCHMARK(BM_DriverSoak)->Arg(600)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
