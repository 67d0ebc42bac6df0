#!/usr/bin/env bash
# Builds the program for this machine and runs it once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build native > /dev/null
exec build/native/modemfind
