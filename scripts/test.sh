#!/usr/bin/env bash
# Builds, tests and packages the program for this machine and for armhf boards
# (whose tests run under qemu-arm), then checks both packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all

cmake --workflow --preset native
cmake --workflow --preset armhf

for deb in build/native/modemfind_*.deb build/armhf/modemfind_*_armhf.deb; do
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  # Errors fail the run; warnings and notes are shown.
  lintian --allow-root --fail-on error "$deb"
done
