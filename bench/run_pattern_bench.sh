#!/bin/sh
# Builds the optimised program and sweeps the patterns traffic comes in (writes at the line rate
# every 0.5 to 20 ms, and bulk; each way and both at once; COM1 at 57600 and 115200) through calls
# of it, cell by cell in turn with a plain relay (socat), and prints one table: delivered / line
# rate, CPU and system calls a second of each, and the goals each cell misses (see
# bench/pattern_probe.cpp). It takes about five minutes; options go to the probe:
#
#   bench/run_pattern_bench.sh [--seconds S] [--speed BPS,...] [--pattern MS|bulk,...]
#     [--direction to-remote|to-computer|both,...] [--vs OTHER_BINARY] [--trips N]
#     [--relay socat|own] [--syscalls auto|tracepoint|strace|none]
set -e
cd "$(dirname "$0")/.."
case " $* " in
  *" --relay own "*) ;;
  *)
    if ! command -v socat >/dev/null; then
      echo "run_pattern_bench: socat is not installed (Debian: sudo apt-get install socat);" \
        "or pass --relay own for the probe's own relay" >&2
      exit 2
    fi
    ;;
esac
if [ ! -e /sys/kernel/tracing/events/raw_syscalls ] &&
  [ ! -e /sys/kernel/debug/tracing/events/raw_syscalls ]; then
  echo "run_pattern_bench: no tracefs, so system calls are counted by strace in a pass of their" \
    "own; as root, 'mount -t tracefs nodev /sys/kernel/tracing' lets the kernel count them" >&2
fi
cmake --preset release >/dev/null
cmake --build --preset release --target modem-responder pattern_probe >/dev/null
exec ./build/release/bench/pattern_probe ./build/release/modem-responder "$@"
