// How fast the emulated PC runs a UART served by its own interrupt handler: 10,000 bytes each
// way at 115200 baud, reported as virtual seconds run per wall second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "support/hand_driven_loop.h"

namespace {

void HandDrivenUart115200(benchmark::State& state) {
  double virtual_seconds = 0;
  double wall_seconds = 0;
  std::int64_t interrupts = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pc::Machine machine;
    support::ScriptedPeer peer(machine, 1);
    peer.set_format({115200, 8, pc::Parity::None, 1});
    support::HandDrivenLoop loop;
    loop.to_send = support::Pattern(10000, 7);
    const pc::InterruptHandler old = loop.Install();
    peer.Send(support::Pattern(10000, 3));
    machine.WaitUntil(10001 * peer.format().FrameTime());
    loop.Uninstall(old);
    if (loop.received.size() != 10000 || peer.received().size() != 10000) {
      state.SkipWithError("bytes lost");
    }
    virtual_seconds += static_cast<double>(machine.clock().Now()) / 1e9;
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    interrupts += loop.interrupts;
  }
  state.counters["virtual_s_per_wall_s"] = virtual_seconds / wall_seconds;
  state.counters["interrupts_per_run"] =
      static_cast<double>(interrupts) / static_cast<double>(state.iterations());
}
BENCHMARK(HandDrivenUart115200)->Unit(benchmark::kMillisecond);

}  // namespace
