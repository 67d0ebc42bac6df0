#!/usr/bin/env bash
# Shows and checks what ships: both Debian packages (contents, lintian) and
# the armhf archive for every other board, whose program must be static and
# start under qemu-arm with no sysroot. Run after the native and armhf workflows.
set -euo pipefail
cd "$(dirname "$0")/.."

for deb in build/native/modemfind_*.deb build/armhf/modemfind_*_armhf.deb; do
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  # Errors fail the run; warnings and notes are shown.
  lintian --allow-root --fail-on error "$deb"
done

archive=$(compgen -G "build/armhf/modemfind-*-armhf.tar.gz")
echo "== $archive"
tar -tvzf "$archive"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$archive" -C "$unpacked"
program=$(compgen -G "$unpacked/modemfind-*-armhf/modemfind")
if readelf -d "$program" | grep -q NEEDED || readelf -l "$program" | grep -q 'program interpreter'; then
  echo "FAILED: $program needs a shared library or an interpreter:" >&2
  readelf -d -l "$program" >&2
  exit 1
fi
echo "static: no NEEDED entry, no interpreter; $(stat -c %s "$program") bytes"

# In an empty /dev of its own, so that no device of this machine is touched.
log=$(unshare --map-root-user --mount sh -c 'mount -t tmpfs none /dev && exec qemu-arm "$0"' "$program" 2>&1)
echo "$log"
expected="MAIN finished with error: soft port search: connect: open port: no such file or directory"
if ! grep -qx "[0-9/]* [0-9:]* $expected" <<< "$log" || [[ $(tail -n1 <<< "$log") != *" END" ]]; then
  echo "FAILED: the archive's program did not start and report under qemu-arm without a sysroot" >&2
  exit 1
fi
echo "the archive's program starts under qemu-arm with no sysroot"
