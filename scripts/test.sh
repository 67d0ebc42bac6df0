#!/usr/bin/env bash
# Builds and tests everything under AddressSanitizer and UndefinedBehaviorSanitizer
# (fuzz targets included), checks format and static analysis, then builds,
# tests and packages the program for this machine (its tests also as an
# ordinary user) and for armhf boards (whose tests run under qemu-arm and on
# an emulated ARMv7 board), and checks what ships: both packages and the armhf
# archive.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/install-deps.sh all

cmake --workflow --preset sanitize
scripts/lint.sh build/sanitize
cmake --workflow --preset native
scripts/test-as-user.sh
cmake --workflow --preset armhf
echo "== board test report"
cat build/armhf/tests/board/work/report.txt

scripts/check-artefacts.sh
