#!/usr/bin/env bash
# Runs the real program against a simulated SIM7600E-H, without a board (as
# root): the simulator's pseudo-terminal becomes ttyUSB1 in a private /dev.
# Options are passed to the simulator, e.g. --silent or --model OTHER.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "demo.sh needs root for a private mount namespace" >&2
  exit 1
fi
scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

work=$(mktemp -d)
build/native/tools/modemsim/modemsim --record "$work/received" "$@" >"$work/path" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
until [[ -s $work/path ]]; do sleep 0.05; done

unshare --mount sh -eu -c '
  mount --make-rprivate /
  mkdir "$1/dev"
  mount -t tmpfs -o mode=755 tmpfs "$1/dev"
  touch "$1/dev/ttyUSB1" "$1/dev/null"
  mount --bind "$2" "$1/dev/ttyUSB1"
  mount --bind /dev/null "$1/dev/null"
  mount --move "$1/dev" /dev
  exec env -i PATH=/usr/bin:/bin build/native/modemfind
' demo "$work" "$(cat "$work/path")"

kill "$sim"
wait "$sim" || true
echo "The simulated modem received:"
od -An -c "$work/received"
