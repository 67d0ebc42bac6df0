#!/usr/bin/env bash
# The Debian architecture told from the compiler's target, and the refusal
# to guess: one row per target.
# usage: architecture_test.sh CMAKE
set -uo pipefail
cmake=$1
here=$(cd "$(dirname "$0")" && pwd)
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
printf 'include(%s/architecture.cmake)\ndebian_architecture(a "${TARGET}" "${STATIC}")\nmessage("${a}")\n' "$here" > "$probe"

failures=0
# row TARGET STATIC EXPECTED: EXPECTED is the architecture, or "refused".
row() {
  local seen
  if seen=$("$cmake" -DTARGET="$1" -DSTATIC="$2" -P "$probe" 2>&1); then
    :
  elif grep -q '^CMake Error at .*architecture.cmake' <<< "$seen"; then
    seen=refused
  fi
  if [[ $seen != "$3" ]]; then
    echo "FAILED: $1 (static $2): expected $3, seen: $seen"
    failures=$((failures + 1))
  fi
}
row x86_64-linux-gnu OFF amd64
row x86_64-pc-linux-gnu OFF amd64
row i686-linux-gnu OFF i386
row aarch64-linux-gnu ON arm64
row aarch64-buildroot-linux-musl ON arm64
row aarch64-buildroot-linux-musl OFF refused
row arm-linux-gnueabihf ON armhf
row armv7a-poky-linux-gnueabihf OFF armhf
row arm-linux-gnueabi ON armel
row arm-buildroot-linux-uclibcgnueabi ON armel
row arm-linux-musleabihf ON armhf
row arm-linux-musleabihf OFF refused
row armeb-linux-gnueabi ON refused
row x86_64-linux-gnux32 OFF refused
row mips-unknown-elf ON refused
row riscv64-linux-gnu ON refused
[[ $failures -eq 0 ]] && echo "every target named as expected"
exit $((failures != 0))
