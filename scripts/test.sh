#!/usr/bin/env bash
# Checks that the documents' links and named paths resolve and that CI runs
# this command. Builds and tests everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz targets included), checks format and
# static analysis, then builds, tests and packages the program for this
# machine (its tests also as an ordinary user) and for armhf and arm64
# boards (whose tests run under qemu-user, the 32-bit program's on its
# oldest core, ARMv6, and on emulated boards: a Pi Zero, an ARMv7 and an
# ARMv8 one), builds and tests the dynamic armhf and arm64 programs as
# Debian builds them (under qemu-user too), and checks what ships: every
# package and archive, the C library's source beside the static programs,
# their checksums, and that a second build gives the same bytes; then
# Debian's package (debian/): its source package built natively and across
# to armhf and arm64, lintian, a second build to the same bytes, and its
# autopkgtest in a root of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
scripts/install-deps.sh all
scripts/check-docs.sh

cmake --workflow --preset sanitize
scripts/lint.sh build/sanitize
cmake --workflow --preset native
scripts/test-as-user.sh
ran=0 skipped=0
for architecture in armhf arm64; do
  cmake --workflow --preset "$architecture"
  for report in build/"$architecture"/tests/board/*/report.txt; do
    echo "== $architecture board test report: $(basename "$(dirname "$report")")"
    cat "$report"
    if grep -q '^SKIPPED:' "$report"; then
      skipped=$((skipped + 1))
    else
      ran=$((ran + 1))
    fi
  done
done

# The dynamic armhf and arm64 programs, as Debian's packages build them,
# through the whole suite too, under qemu-user with Debian's runtime.
for architecture in armhf arm64; do
  cmake --workflow --preset "debian-$architecture"
done

scripts/library-sources.sh build/armhf build/arm64
scripts/check-artefacts.sh
scripts/check-debian-package.sh
echo "== board tests: $ran ran, $skipped skipped"
