#!/usr/bin/env bash
# Builds the program for this machine and runs it once: each step is said on
# standard output, the program's log comes on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native
step "running build/native/modemfind"
exec build/native/modemfind
