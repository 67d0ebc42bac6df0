#!/usr/bin/env bash
# Builds the board presets and runs the board benchmark on each emulated
# board (the Pi Zero, ARMv7 and ARMv8): the program and a floor built with
# the same toolchain and flags, 100 rounds interleaved in one guest; wall
# time, CPU time, resident memory at exit and system calls, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
for architecture in armhf arm64; do
  build "$architecture" all
done
for target in armhf:armv6 armhf:armv7 arm64:armv8; do
  cmake --build "build/${target%%:*}" --target "board_bench_${target#*:}" | grep -v '^\[' || true
done
