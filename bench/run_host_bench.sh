#!/bin/sh
# Builds the optimised program and measures it over its default pty: start-up time, reply
# latency against the limit (the line time plus a reference responder's pty round trip), a flood, idle CPU and peak memory (see bench/host_probe.cpp).
#
#   bench/run_host_bench.sh [COMMANDS [IDLE_SECONDS]]     (defaults: 1000 and 10)
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target modem-responder host_probe reference_responder >/dev/null
exec ./build/release/bench/host_probe ./build/release/modem-responder ./build/release/bench/reference_responder \
  "${1:-1000}" "${2:-10}"
