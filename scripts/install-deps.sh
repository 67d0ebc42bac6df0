#!/usr/bin/env bash
# Installs what the build needs and is missing: "native" for the program on
# this machine, "all" also for the armhf build, its tests under emulation,
# the package checks, the sanitizer and fuzz build, the analysers and the
# benchmarks; "debian13-root" what scripts/in-debian13.sh needs. The same
# names on Debian 12 and 13. Installing needs root; otherwise it says what is
# missing.
set -euo pipefail

# cu and minicom: real dialers that hold a port through their UUCP lock files,
# for a test; strace, to hold the program back at a call while a test changes
# what it looks at.
packages=(cmake make g++ googletest util-linux dpkg-dev cu minicom strace)
case ${1:-native} in
  native) ;;
  # xz-utils: the board test unpacks kernels' .ko.xz modules.
  all) packages+=(g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user lintian qemu-system-arm cpio xz-utils
                  clang libclang-rt-dev clang-format clang-tidy libbenchmark-dev) ;;
  debian13-root) packages=(debootstrap) ;;
  *) echo "usage: $0 [native|all|debian13-root]" >&2; exit 2 ;;
esac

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
