#!/bin/sh
# Builds the optimised program and measures it over its default pty: start-up time, reply
# latency against the line-time floor, idle CPU and peak memory (see bench/host_probe.cpp).
#
#   bench/run_host_bench.sh [COMMANDS [IDLE_SECONDS]]     (defaults: 1000 and 10)
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target modem-responder host_probe >/dev/null
exec ./build/release/bench/host_probe ./build/release/modem-responder "${1:-1000}" "${2:-10}"
