#!/usr/bin/env bash
# Runs the real program against a simulated SIM7600E-H, without a board: the
# simulator's pseudo-terminal becomes ttyUSB1 in a private /dev (as root, or
# as anyone where the kernel allows user namespaces). Options are passed to
# the simulator, e.g. --silent or --model OTHER.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native > /dev/null

work=$(mktemp -d)
build/native/tools/modemsim/modemsim --record "$work/received" "$@" > "$work/path" &
sim=$!
trap 'kill "$sim" 2> /dev/null || true; rm -rf "$work"' EXIT
until [[ -s $work/path ]] || ! kill -0 "$sim" 2> /dev/null; do sleep 0.05; done
[[ -s $work/path ]] || { wait "$sim" || exit $?; }

build/native/tests/support/with_private_dev "ttyUSB1=$(cat "$work/path")" -- \
  env -i PATH=/usr/bin:/bin build/native/modemfind

kill "$sim"
wait "$sim" || true
echo "The simulated modem received:"
od -An -c "$work/received"
