#!/usr/bin/env bash
# Runs the real program against a simulated SIM7600E-H, without a board: the
# simulator's pseudo-terminal becomes ttyUSB1 in a private /dev (as root, or
# as anyone where the kernel allows user namespaces). Then shows both sides
# of the dialogue on that port.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat >&2 << 'USAGE'
usage: scripts/demo.sh [OPTION...]
Runs modemfind against a simulated SIM7600E-H on ttyUSB1 and shows the log and
the dialogue. Options change what the simulated modem does:
  --echo-off                 answer without echoing the command
  --model NAME               identify as NAME (another model: the search fails)
  --silent                   never answer (the GPS port with GPS off)
  --error                    answer ERROR to every command
  --split                    send each reply in two pieces, 250 ms apart
  --long                     follow each reply with a long unsolicited line
  --hangup-on COMMAND        hang up instead of answering COMMAND (AT, AT+CGMM)
  --revoke-access-on COMMAND make the port root's alone, then answer COMMAND
USAGE
  exit 2
}

simulator_options=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --echo-off | --silent | --error | --split | --long) simulator_options+=("$1") ;;
    --model | --hangup-on | --revoke-access-on)
      [[ $# -ge 2 ]] || usage
      simulator_options+=("$1" "$2")
      shift
      ;;
    *) usage ;;
  esac
  shift
done

source scripts/lib.sh
build native

work=$(mktemp -d)
build/native/tools/modemsim/modemsim --dialogue "$work/dialogue" "${simulator_options[@]}" > "$work/path" &
sim=$!
trap 'kill "$sim" 2> /dev/null || true; rm -rf "$work"' EXIT
until [[ -s $work/path ]] || ! kill -0 "$sim" 2> /dev/null; do sleep 0.05; done
[[ -s $work/path ]] || { wait "$sim" || exit $?; }

echo "== ttyUSB1 is simulated: a pseudo-terminal played by modemsim, in a private /dev of this run"
echo "== modemfind's log (standard error):"
build/native/tests/support/with_private_dev "ttyUSB1=$(cat "$work/path")" -- \
  env -i PATH=/usr/bin:/bin build/native/modemfind 2>&1

kill "$sim"
wait "$sim" || true
echo "== the dialogue on ttyUSB1 (program: what modemfind sent; modem: what the simulated modem answered):"
cat "$work/dialogue"
