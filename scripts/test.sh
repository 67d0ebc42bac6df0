#!/usr/bin/env bash
# Builds and tests everything under AddressSanitizer and UndefinedBehaviorSanitizer
# (fuzz targets included), checks format and static analysis, then builds,
# tests and packages the program for this machine and for armhf boards (whose
# tests run under qemu-arm and on an emulated ARMv7 board), and checks both
# packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all

cmake --workflow --preset sanitize
scripts/lint.sh build/sanitize
cmake --workflow --preset native
cmake --workflow --preset armhf
echo "== board test report"
cat build/armhf/tests/board/work/report.txt

for deb in build/native/modemfind_*.deb build/armhf/modemfind_*_armhf.deb; do
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  # Errors fail the run; warnings and notes are shown.
  lintian --allow-root --fail-on error "$deb"
done
