#!/usr/bin/env bash
# Builds the native preset and runs the benchmarks, each beside its floor, in
# one run. Root is needed for the whole-process runs (they see a private /dev).
# Extra arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native all
options=(--benchmark_repetitions=10 --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true)
build/native/benchmarks/modemfind_bench "${options[@]}" "$@"
build/native/benchmarks/reply_line_bench "${options[@]}" "$@"
