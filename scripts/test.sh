#!/usr/bin/env bash
# Builds and tests everything under AddressSanitizer and UndefinedBehaviorSanitizer
# (fuzz targets included), checks format and static analysis, then builds,
# tests and packages the program for this machine (its tests also as an
# ordinary user) and for armhf and arm64 boards (whose tests run under
# qemu-user and on an emulated ARMv7 or ARMv8 board), and checks what ships:
# every package and archive, their checksums, and that a second build gives
# the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/install-deps.sh all

cmake --workflow --preset sanitize
scripts/lint.sh build/sanitize
cmake --workflow --preset native
scripts/test-as-user.sh
for board in armhf arm64; do
  cmake --workflow --preset "$board"
  echo "== $board board test report"
  cat "build/$board/tests/board/work/report.txt"
done

scripts/check-artefacts.sh
