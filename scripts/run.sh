#!/usr/bin/env bash
# Builds the program for this machine and runs it once: each step is said on
# standard output, the program's log comes on standard error. The program
# probes this machine's own /dev/ttyUSB1..3, and every tty /dev lists: it
# says so first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native
step "running build/native/modemfind on this machine's own serial ports: /dev/ttyUSB1..3, then every tty in /dev,"
step "each opened, set to 115200 8N1 and sent AT unless another program holds it"
step "(scripts/demo.sh runs it against a simulated modem instead, touching no device of this machine)"
exec build/native/modemfind
