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
foreign=()
case ${1:-native} in
  native) ;;
  # xz-utils: the board test unpacks kernels' .ko.xz modules.
  # build-essential (dpkg-buildpackage checks for it), debhelper,
  # g++-arm-linux-gnueabihf and the boards' C and C++ runtime, at this
  # machine's versions as Multi-Arch wants them: Debian's package, built here
  # and across (dpkg-shlibdeps reads the runtime's symbols); debootstrap, for
  # the root its autopkgtest runs in.
  all) packages+=(g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user lintian qemu-system-arm cpio xz-utils
                  clang libclang-rt-dev clang-format clang-tidy libbenchmark-dev
                  build-essential debhelper g++-arm-linux-gnueabihf debootstrap)
       foreign=(armhf arm64) ;;
  debian13-root) packages=(debootstrap) ;;
  *) echo "usage: $0 [native|all|debian13-root]" >&2; exit 2 ;;
esac

# installed PACKAGE: whether dpkg has PACKAGE installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
added=()
for architecture in "${foreign[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$architecture" || added+=("$architecture")
  for library in libc6 libgcc-s1 libstdc++6; do
    if ! installed "$library:$architecture"; then
      missing+=("$library:$architecture=$(dpkg-query -W -f='${Version}' "$library:$(dpkg --print-architecture)")")
    fi
  done
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
for architecture in "${added[@]}"; do
  echo "== adding the architecture $architecture"
  dpkg --add-architecture "$architecture"
done
echo "== installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q -o DPkg::Lock::Timeout=600
# A runtime version the archive no longer has (a machine whose image lags
# behind a stable update): the archive's own, which moves the native one too.
for i in "${!missing[@]}"; do
  if [[ ${missing[i]} == *=* && -z $(apt-cache show "${missing[i]}" 2> /dev/null) ]]; then
    missing[i]=${missing[i]%%=*}
  fi
done
# Other programs may be installing at the same time.
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
