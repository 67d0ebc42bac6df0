#!/usr/bin/env bash
# Installs what the build needs and is missing: "native" for the program on
# this machine, "all" also for the armhf build, its tests under emulation,
# the package checks, the sanitizer and fuzz build, the analysers and the
# benchmarks. Installing needs root; otherwise it says what is missing.
set -euo pipefail

# cu and minicom: real dialers that hold a port through their UUCP lock files,
# for a test; strace, to hold the program back at a call while a test changes
# what it looks at.
packages=(cmake make g++ googletest util-linux dpkg-dev cu minicom strace)
if [[ "${1:-native}" == all ]]; then
  packages+=(g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user lintian qemu-system-arm cpio
             clang libclang-rt-14-dev clang-format clang-tidy libbenchmark-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "== installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
