#!/usr/bin/env bash
# Shows and checks what ships, after the native, armhf and arm64 workflows:
# every Debian package (contents, lintian); for each board architecture the
# archive and the package, whose program must be static and start under
# qemu-user with no sysroot (the 32-bit one on ARMv6, its oldest core); every SHA256SUMS; and that a second build of the same commit, in
# another directory and at another time, gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check_package DEB: its contents, and lintian (errors fail; warnings and notes are shown).
check_package() {
  echo "== $1"
  dpkg-deb --info "$1"
  dpkg-deb --contents "$1"
  lintian --allow-root --fail-on error "$1"
}

# check_program PROGRAM EMULATOR...: static, and it starts and reports under
# EMULATOR in an empty /dev of its own, so that no device of this machine is touched.
check_program() {
  local program=$1 log
  shift
  if readelf -d "$program" | grep -q NEEDED || readelf -l "$program" | grep -q 'program interpreter'; then
    echo "FAILED: $program needs a shared library or an interpreter:" >&2
    readelf -d -l "$program" >&2
    return 1
  fi
  echo "static: no NEEDED entry, no interpreter; $(stat -c %s "$program") bytes"
  log=$(unshare --map-root-user --mount sh -c 'mount -t tmpfs none /dev && exec "$@"' sh "$@" "$program" 2>&1)
  echo "$log"
  local expected="MAIN finished with error: soft port search: connect: open port: no such file or directory"
  if ! grep -qx "[0-9/]* [0-9:]* $expected" <<< "$log" || [[ $(tail -n1 <<< "$log") != *" END" ]]; then
    echo "FAILED: $program did not start and report under $* without a sysroot" >&2
    return 1
  fi
  echo "it starts under $* with no sysroot"
}

# check_shipped ARCHITECTURE EMULATOR...: the program in the architecture's
# archive and the one in its package, each through check_program.
check_shipped() {
  local architecture=$1 unpacked
  shift
  unpacked=$scratch/unpacked
  rm -rf "$unpacked"
  mkdir -p "$unpacked/archive" "$unpacked/package"
  echo "== the $architecture archive"
  tar -tvzf build/"$architecture"/modemfind-*-"$architecture".tar.gz
  tar -xzf build/"$architecture"/modemfind-*-"$architecture".tar.gz -C "$unpacked/archive"
  check_program "$(compgen -G "$unpacked/archive/modemfind-*/modemfind")" "$@"
  echo "== the program in the $architecture package"
  dpkg-deb -x build/"$architecture"/modemfind_*_"$architecture".deb "$unpacked/package"
  check_program "$unpacked/package/usr/bin/modemfind" "$@"
}

# check_armv6 PROGRAM: code for ARMv6 or older, as the Pi Zero and Pi 1 need.
check_armv6() {
  local tag
  tag=$(readelf -A "$1" | awk '/Tag_CPU_arch:/ { print $2 }')
  if [[ ! $tag =~ ^v[456] ]]; then
    echo "FAILED: $1 is code for ${tag:-an unknown core}, not ARMv6 or older" >&2
    return 1
  fi
  echo "$1: code for $tag"
}

# check_reproducible PRESET: builds the artefacts again in another directory
# and compares them, byte for byte, with those in build/PRESET.
check_reproducible() {
  local preset=$1 again=$scratch/$1 artefact
  echo "== $preset: a second build in $again"
  cmake --preset "$preset" -B "$again" -DMODEMFIND_TESTS=OFF > "$scratch/$preset.log" 2>&1 &&
    cmake --build "$again" >> "$scratch/$preset.log" 2>&1 &&
    (cd "$again" && cpack -G DEB) >> "$scratch/$preset.log" 2>&1 || { cat "$scratch/$preset.log" >&2; return 1; }
  (cd "build/$preset" && sha256sum -c SHA256SUMS)
  for artefact in $(awk '{ print $2 }' "build/$preset/SHA256SUMS"); do
    cmp "build/$preset/$artefact" "$again/$artefact" ||
      { echo "FAILED: $artefact differs between two builds of the same sources" >&2; return 1; }
    echo "$artefact: the same bytes twice"
  done
  cmp "build/$preset/SHA256SUMS" "$again/SHA256SUMS"
}

for deb in build/native/modemfind_*.deb build/armhf/modemfind_*_armhf.deb build/arm64/modemfind_*_arm64.deb; do
  check_package "$deb"
done
check_armv6 build/armhf/modemfind
check_shipped armhf qemu-arm -cpu arm1176
check_shipped arm64 qemu-aarch64
for preset in native armhf arm64; do
  check_reproducible "$preset"
done
