#!/usr/bin/env bash
# Builds the program for this machine and runs it once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
exec build/native/modemfind
