#!/usr/bin/env bash
# Builds the native preset and runs the benchmarks, each beside its floor, in
# one run: wall time, the whole run's own CPU time and peak resident memory.
# Then counts the system calls of one whole run of each (strace) and lists
# those the program makes beyond the floor, with the reason for each. Root is
# needed for the whole-process runs (they see a private /dev). Extra
# arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native all
options=(--benchmark_repetitions=10 --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true)
build/native/benchmarks/modemfind_bench "${options[@]}" "$@"
build/native/benchmarks/reply_line_bench "${options[@]}" "$@"

# Why the program may make a call the floor does not; any other is a finding.
declare -A reasons=(
  [write]="a log line is one write; the floor writes it with writev (the same count in all)"
)
work=$(mktemp -d)
trap 'kill "$sim" 2> /dev/null || true; rm -rf "$work"' EXIT
build/native/tools/modemsim/modemsim > "$work/path" &
sim=$!
until [[ -s $work/path ]]; do sleep 0.05; done
# calls NAME PROGRAM: one run of PROGRAM finding the modem on ttyUSB1, its calls counted by name.
calls() {
  build/native/tests/support/with_private_dev "ttyUSB1=$(cat "$work/path")" -- \
    strace -qq -o "$work/$1.trace" "$2" 2> /dev/null
  sed 's/(.*//' "$work/$1.trace" | sort | uniq -c | awk '{ print $2, $1 }' > "$work/$1.calls"
}
calls floor build/native/benchmarks/floor_run
calls modemfind build/native/modemfind
echo
echo "system calls of one whole run: modemfind $(wc -l < "$work/modemfind.trace"), floor $(wc -l < "$work/floor.trace")"
beyond=0
while read -r name count; do
  floor=$(awk -v n="$name" '$1 == n { print $2 }' "$work/floor.calls")
  if [[ $count -gt ${floor:-0} ]]; then
    echo "  $name: $count against ${floor:-0}: ${reasons[$name]:-no reason known}"
    [[ -n ${reasons[$name]:-} ]] || beyond=1
  fi
done < "$work/modemfind.calls"
[[ $beyond -eq 0 ]] || { echo "calls beyond the floor without a reason: see above" >&2; exit 1; }
