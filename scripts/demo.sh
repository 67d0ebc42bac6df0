#!/usr/bin/env bash
# Runs the real program against a simulated SIM7600E-H, without a board: the
# simulator's pseudo-terminal becomes a ttyUSB port in a private /dev (as
# root, or as anyone where the kernel allows user namespaces), with another
# model on the ports before it if asked. Then shows both sides of the
# dialogue on each port.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat << 'USAGE'
usage: scripts/demo.sh [OPTION...]
Runs modemfind against a simulated SIM7600E-H and shows the log and the
dialogue on each port.
  --modem-on PORT            the modem on PORT (ttyUSB1, ttyUSB2 or ttyUSB3;
                             default ttyUSB1), another model on the ports before it
Options that change what the simulated modem does:
  --echo-off                 answer without echoing the command
  --model NAME               identify as NAME (another model: the search fails)
  --silent                   never answer (the GPS port with GPS off)
  --error                    answer ERROR to every command
  --split                    send each reply in two pieces, 250 ms apart
  --long                     follow each reply with a long unsolicited line
  --hangup-on COMMAND        hang up instead of answering COMMAND (AT or AT+CGMM)
  --revoke-access-on COMMAND make the port root's alone, then answer COMMAND
                             (AT or AT+CGMM; needs root)
  --help                     show this
USAGE
}
# refuse TEXT: a usage error, on standard error, status 2.
refuse() {
  echo "demo: $*" >&2
  usage >&2
  exit 2
}

simulator_options=()
modem_on=ttyUSB1
while [[ $# -gt 0 ]]; do
  case $1 in
    --help)
      usage
      exit 0
      ;;
    --echo-off | --silent | --error | --split | --long) simulator_options+=("$1") ;;
    --modem-on)
      [[ $# -ge 2 && $2 =~ ^ttyUSB[123]$ ]] || refuse "--modem-on takes ttyUSB1, ttyUSB2 or ttyUSB3"
      modem_on=$2
      shift
      ;;
    --model | --hangup-on | --revoke-access-on)
      [[ $# -ge 2 ]] || refuse "$1 needs a value"
      simulator_options+=("$1" "$2")
      shift
      ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done

source scripts/lib.sh
build native

work=$(mktemp -d)
sims=()
trap 'kill "${sims[@]}" 2> /dev/null || true; rm -rf "$work"' EXIT
# simulate PORT OPTION...: a simulated modem for PORT; its pty's path in $work/PORT.path.
simulate() {
  local port=$1 sim
  shift
  build/native/tools/modemsim/modemsim --dialogue "$work/$port.dialogue" "$@" > "$work/$port.path" &
  sim=$!
  sims+=("$sim")
  until [[ -s $work/$port.path ]] || ! kill -0 "$sim" 2> /dev/null; do sleep 0.05; done
  [[ -s $work/$port.path ]] || { wait "$sim" || exit $?; }
}

ports=()
for n in 1 2 3; do
  ports+=("ttyUSB$n")
  [[ ttyUSB$n == "$modem_on" ]] && break
  simulate "ttyUSB$n" --model SIMCOM_SIM7600G-H
done
simulate "$modem_on" "${simulator_options[@]}"

devices=()
for port in "${ports[@]}"; do
  devices+=("$port=$(cat "$work/$port.path")")
done
echo "== ${ports[*]} simulated: pseudo-terminals played by modemsim, in a private /dev of this run"
[[ $modem_on == ttyUSB1 ]] || echo "== ${ports[*]:0:${#ports[@]}-1}: another model (SIMCOM_SIM7600G-H); $modem_on: the modem"
echo "== modemfind's log (standard error):"
build/native/tests/support/with_private_dev "${devices[@]}" -- env -i PATH=/usr/bin:/bin build/native/modemfind 2>&1

kill "${sims[@]}"
wait "${sims[@]}" || true
for port in "${ports[@]}"; do
  echo "== the dialogue on $port (program: what modemfind sent; modem: what the simulated modem answered):"
  cat "$work/$port.dialogue"
done
